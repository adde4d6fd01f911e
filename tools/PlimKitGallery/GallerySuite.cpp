// The suite widgets: quick-actions strip (full and compact), virtual-memory header pills and
// gauge cards in their main states. The three sibling tools are made "installed" by desktop
// entries in a temporary data folder while the page renders.
#include "PlimKitGallery.h"

#include "LumiformTheme.h"
#include "PlimSuiteQuickActionsStrip.h"
#include "PlimVirtualMemoryViews.h"

#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QTemporaryDir>
#include <QVBoxLayout>

namespace {

// Points XDG_DATA_HOME at a folder holding desktop entries of the given siblings.
class InstalledSiblings {
public:
    // Writes one entry for each name, such as "applications/com.korvahn.vantic.desktop", and only
    // then redirects the variable. The old value is read in the initializer list, before it is
    // overwritten. The variable belongs to the whole process, so anything else that looks up the
    // data folder while this object lives sees the temporary one too.
    explicit InstalledSiblings(const QStringList& lowerNames)
        : m_previous(qgetenv("XDG_DATA_HOME"))
        , m_hadPrevious(qEnvironmentVariableIsSet("XDG_DATA_HOME"))
    {
        QDir(m_folder.path()).mkpath(QStringLiteral("applications"));
        for (const QString& name : lowerNames) {
            QFile entry(m_folder.path() + QStringLiteral("/applications/com.korvahn.") + name + QStringLiteral(".desktop"));
            if (entry.open(QIODevice::WriteOnly)) {
                // The command does nothing, so starting a sibling from the gallery would have no
                // effect.
                entry.write("[Desktop Entry]\nType=Application\nName=" + name.toUtf8() + "\nExec=/bin/true\n");
            }
        }
        qputenv("XDG_DATA_HOME", m_folder.path().toUtf8());
    }
    // Puts the environment back before the members are destroyed, so the variable no longer points
    // at the temporary folder when that is deleted.
    ~InstalledSiblings()
    {
        if (m_hadPrevious) {
            qputenv("XDG_DATA_HOME", m_previous);
        } else {
            qunsetenv("XDG_DATA_HOME");
        }
    }

private:
    QTemporaryDir m_folder;
    QByteArray m_previous;
    // `qgetenv` gives an empty array both for an unset variable and for an empty one; this flag
    // tells them apart, so that an unset variable is unset again and not left empty.
    bool m_hadPrevious;
};

// Builds a summary from a few switches over a fixed base of 11.84 GB used out of 16 GB, which is
// 74 %. The pressure level is taken as given and not derived from the figures, so a caller can
// pair any level with any load.
PlimVirtualMemorySummary summaryWith(bool pool, bool sparse, bool ramDisk, qint64 swapUsed, qint64 frozen,
                                     const QString& pressure)
{
    PlimVirtualMemorySummary summary;
    summary.physicalTotalBytes = 16'000'000'000;
    summary.physicalUsedBytes = 11'840'000'000;
    // Zero used swap means no swap at all: no total and no files. Otherwise the total is 4 GB in
    // three files, so 1.2 GB used is 30 %; a caller should stay within 4 GB.
    summary.swapTotalBytes = swapUsed > 0 ? 4'000'000'000 : 0;
    summary.swapUsedBytes = swapUsed;
    summary.swapFileCount = swapUsed > 0 ? 3 : 0;
    summary.swapEncrypted = true;
    summary.pressureLevel = pressure;
    summary.frozenAppCount = frozen;
    if (pool) {
        summary.activeDiskPoolCount = 1;
        summary.diskPoolVirtualBytes = 8'000'000'000;
        summary.diskPoolActualDiskBytes = 2'350'000'000;
        summary.diskPoolNames = {QStringLiteral("VanticPool-A")};
        // Set only along with a pool, so a summary without one leaves this at its default.
        summary.isVanticRunning = true;
    }
    if (sparse) {
        summary.mountedSparseDiskCount = 1;
        summary.sparseDiskVirtualBytes = 20'000'000'000;
        summary.sparseDiskActualBytes = 1'250'000'000;
        summary.sparseDiskNames = {QStringLiteral("ScratchSpace.sparseimage")};
    }
    if (ramDisk) {
        summary.mountedRAMDiskCount = 1;
        summary.ramDiskTotalBytes = 2'000'000'000;
        summary.ramDiskNames = {QStringLiteral("VanticRAM")};
    }
    // The reclaimed amount is the same for any positive count; it does not grow with the number of
    // frozen apps.
    if (frozen > 0) {
        summary.reclaimedFromFrozenBytes = 1'290'000'000;
    }
    return summary;
}

// Stacks widgets at their own width: without the alignment the layout would stretch each one
// across the column. The leading edge follows the layout direction, so it is the right-hand side
// in a right-to-left picture. The returned box becomes the parent of the widgets.
QWidget* column(const QList<QWidget*>& widgets, int spacing = 12)
{
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget* widget : widgets) {
        layout->addWidget(widget, 0, Qt::AlignLeading);
    }
    return box;
}

const PlimGalleryPage page("suite", [](PlimLanguage language, Qt::LayoutDirection direction, const QString& prefix) {
    // Must stay in scope for the whole page, since the data folder is restored as soon as it is
    // destroyed.
    const InstalledSiblings siblings({QStringLiteral("vantic"), QStringLiteral("sornet"), QStringLiteral("fendra")});
    SornetLiveStatus kill;
    kill.problematicCount = 2;
    // A pool, 1.2 GB of swap and three frozen apps; shared by the strips below so that the full,
    // compact and narrow forms show the same data.
    const PlimVirtualMemorySummary busy = summaryWith(true, false, false, 1'200'000'000, 3, QStringLiteral("normal"));
    {
        auto* full = new PlimSuiteQuickActionsStrip(PlimSuiteApp::tavrel, busy, kill, language, false, {});
        // Has neither a memory summary nor a live status, so it shows the strip with no data to
        // report, and as seen from a different host app.
        auto* calm = new PlimSuiteQuickActionsStrip(PlimSuiteApp::vantic, std::nullopt, std::nullopt, language, false, {});
        auto* compact = new PlimSuiteQuickActionsStrip(PlimSuiteApp::tavrel, busy, kill, language, true, {});
        auto* box = column({full, calm, compact});
        for (QWidget* strip : {static_cast<QWidget*>(full), static_cast<QWidget*>(calm), static_cast<QWidget*>(compact)}) {
            // Clears the leading alignment that `column` gave each strip, so the strips fill the
            // full width of the picture and are not held at their preferred size.
            box->layout()->setAlignment(strip, {});
        }
        galleryShoot(box, prefix + QStringLiteral("suite_quick_actions_full_from_vantic_compact"), direction,
                     QSize(1280, 0));
    }
    {
        // The same arguments as `full` above; only the width differs, 560 in place of 1280, so
        // this picture shows what the strip does when space runs short.
        auto* narrow = new PlimSuiteQuickActionsStrip(PlimSuiteApp::tavrel, busy, kill, language, false, {});
        galleryShoot(narrow, prefix + QStringLiteral("suite_quick_actions_scrolling"), direction, QSize(560, 0));
    }
    {
        // The pills are added in the order given in the picture's name: idle, pool, critical,
        // warning. The critical one has a RAM disk but no swap, and the warning one uses 1.5 of 4
        // GB of swap, or 37.5 %. Their click handlers are empty, as nothing is opened from here.
        QList<QWidget*> pills;
        pills << new PlimVirtualMemoryHeaderPill(summaryWith(false, false, false, 0, 0, QStringLiteral("normal")),
                                                 language, [] {});
        pills << new PlimVirtualMemoryHeaderPill(summaryWith(true, false, false, 1'200'000'000, 0,
                                                             QStringLiteral("normal")),
                                                 language, [] {});
        pills << new PlimVirtualMemoryHeaderPill(summaryWith(false, false, true, 0, 0, QStringLiteral("critical")),
                                                 language, [] {});
        pills << new PlimVirtualMemoryHeaderPill(summaryWith(false, false, false, 1'500'000'000, 0,
                                                             QStringLiteral("warning")),
                                                 language, [] {});
        galleryShoot(column(pills, 8), prefix + QStringLiteral("suite_vm_pills_idle_pool_critical_warning"), direction,
                     QSize(440, 0));
    }
    const QColor accent = PlimProductPalettes::accentColor(PlimProductPalette::deepAmber);
    {
        // The fullest card: a pool, a sparse disk, swap in use and three frozen apps, which also
        // brings in the reclaimed amount.
        auto* card = new PlimVirtualMemoryGaugeCard(summaryWith(true, true, false, 1'200'000'000, 3,
                                                                QStringLiteral("normal")),
                                                    language, accent, PlimSuiteApp::tavrel, {});
        galleryShoot(card, prefix + QStringLiteral("suite_vm_card_active_wide"), direction, QSize(760, 0));
    }
    {
        auto* card = new PlimVirtualMemoryGaugeCard(summaryWith(false, false, true, 0, 0, QStringLiteral("critical")),
                                                    language, accent, PlimSuiteApp::tavrel, {});
        galleryShoot(card, prefix + QStringLiteral("suite_vm_card_critical_narrow"), direction, QSize(400, 0));
    }
    {
        PlimVirtualMemorySummary standby = summaryWith(false, false, false, 0, 0, QStringLiteral("warning"));
        // Overwritten after the call because `summaryWith` sets 16 GB each time. With a total of
        // zero there is no share of used memory to work out, so this covers the card without a
        // usable memory reading.
        standby.physicalTotalBytes = 0;
        auto* card = new PlimVirtualMemoryGaugeCard(standby, language, accent, PlimSuiteApp::tavrel, {});
        galleryShoot(card, prefix + QStringLiteral("suite_vm_card_standby"), direction, QSize(560, 0));
    }
});

} // namespace
