# ThreadSanitizer's view of where Qt hands work between threads (TAVREL_SANITIZE_THREAD).
#
# Debian's Qt is not instrumented: its own locks are invisible to the sanitizer, so work
# given to a thread pool or queued to another thread's object would be reported as racing
# with the thread that made it. tests/sanitizers/TsanQtHandoffs.cpp wraps the Qt calls
# this project's code hands work over with (the linker's --wrap) and marks each handoff for
# the sanitizer; every executable built with the sanitizer links it.

set(TAVREL_TSAN_QT_HANDOFFS
  _ZN11QThreadPool5startESt8functionIFvvEEi                                # QThreadPool::start(std::function<void()>, int)
  _ZN11QThreadPool8tryStartESt8functionIFvvEE                              # QThreadPool::tryStart(std::function<void()>)
  _ZN20QFutureInterfaceBase13reportStartedEv                               # QFutureInterfaceBase::reportStarted()
  _ZNK20QFutureInterfaceBase10isCanceledEv                                 # QFutureInterfaceBase::isCanceled() const
  _ZN20QFutureInterfaceBase14reportFinishedEv                              # QFutureInterfaceBase::reportFinished()
  _ZN20QFutureInterfaceBase15waitForFinishedEv                             # QFutureInterfaceBase::waitForFinished()
  _ZN11QThreadPool11waitForDoneEi                                          # QThreadPool::waitForDone(int)
  _ZN7QObject11deleteLaterEv                                               # QObject::deleteLater()
  _ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv) # invokeMethod(functor)

# The executables of `directory` and of the folders below it.
function(tavrel_executables_below directory result)
  get_directory_property(targets DIRECTORY ${directory} BUILDSYSTEM_TARGETS)
  set(found)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      list(APPEND found ${target})
    endif()
  endforeach()
  get_directory_property(folders DIRECTORY ${directory} SUBDIRECTORIES)
  foreach(folder IN LISTS folders)
    tavrel_executables_below(${folder} below)
    list(APPEND found ${below})
  endforeach()
  set(${result} ${found} PARENT_SCOPE)
endfunction()

# Links the handoff marks into every executable of the project built with the sanitizer
# (those with TAVREL_WITHOUT_SANITIZERS set are built without it). Called once every
# executable is defined.
function(tavrel_mark_qt_handoffs)
  add_library(TavrelTsanQtHandoffs STATIC ${PROJECT_SOURCE_DIR}/tests/sanitizers/TsanQtHandoffs.cpp)
  target_link_libraries(TavrelTsanQtHandoffs PRIVATE Qt6::Core)
  set(options)
  foreach(symbol IN LISTS TAVREL_TSAN_QT_HANDOFFS)
    # --undefined pulls the wrapper in wherever the archive is read, whatever the link order.
    list(APPEND options "LINKER:--wrap=${symbol}" "LINKER:--undefined=__wrap_${symbol}")
  endforeach()
  tavrel_executables_below(${PROJECT_SOURCE_DIR} executables)
  foreach(target IN LISTS executables)
    get_target_property(plain ${target} TAVREL_WITHOUT_SANITIZERS)
    if(NOT plain)
      target_link_options(${target} PRIVATE ${options})
      target_link_libraries(${target} PRIVATE TavrelTsanQtHandoffs)
    endif()
  endforeach()
endfunction()
