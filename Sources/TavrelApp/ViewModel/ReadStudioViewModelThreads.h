#pragma once

// How the studio view model hands work to other threads.

#include "PlimDelivery.h"

#include <QObject>
#include <QThreadPool>
#include <QtGlobal>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>
#include <optional>
#include <type_traits>

// Work of the view models that is not I/O of the library (large merges, OPML files, the
// clean-up of unfinished imports), never on Qt's global pool: a view model's destructor
// waits for it, so none of it runs on into the program's exit, when the global pool is
// waited for only after the GUI application is gone.
QThreadPool& studioWorkPool();

// Counts `count` stored feeds or items walked one by one by the calling thread (see
// ReadStudioViewModel::libraryWalkCount).
void noteLibraryWalk(qsizetype count);

// Runs `job` on `pool` and hands its result to `apply` on the main thread, always on a later
// turn of its event loop (a job that finished before its result was asked for would
// otherwise be applied inside this call), and not at all when `context` is gone by then.
// The result is moved out of the task: the lists in it then belong to the main thread
// alone, so the next change made there copies one item, not the whole list (a result still
// held by the task would share the list until the task is gone).
template <typename Job, typename Apply>
void runInPool(QThreadPool* pool, QObject* context, Job job, Apply apply)
{
    using Result = std::invoke_result_t<Job&>;
    auto box = std::make_shared<std::optional<Result>>();
    PlimDelivery::then(QtConcurrent::run(pool, [job = std::move(job), box]() mutable { box->emplace(job()); }), context,
                       [box, apply = std::move(apply)]() mutable {
                           Result result = std::move(**box);
                           box->reset();
                           apply(result);
                       });
}
