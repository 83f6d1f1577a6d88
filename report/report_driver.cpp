/*
 * Runs the report's sections in a fixed order and prints the separators between them. Each section
 * is a callable that may be absent, in which case its work is skipped. The camera phase runs only
 * when the library was loaded, and it nests load, initialise, uninitialise and unload so that they
 * undo each other in reverse. An abort skips the remaining long sections, but the closing line is
 * still printed.
 */
#include "report/report_driver.h"

#include <exception>
#include <string>
#include <utility>

#include "report/program_identity.h"
#include "report/report_text.h"
#include "report/scope_exit.h"

namespace {

template <class F, class... Args>
void CallIfPresent(const F& section, Args&&... args) {
    if (section) {
        section(std::forward<Args>(args)...);
    }
}

void RunCameraPhase(ReportContext& context, const ReportSections& sections) {
    kx::PrintLine(kx::kReportSeparator);
    try {
        // Stands before the guard on purpose: when initialisation throws, there is nothing to
        // uninitialise, and control goes straight to the handler and then to the unload.
        CallIfPresent(sections.initializeTavix);
        // Uninitialises the library when the camera part is left, whichever way.
        const kx::ScopeExit uninitialize([&sections] {
            try {
                CallIfPresent(sections.uninitializeTavix);
            } catch (...) {
                // Leaving the camera phase must not throw; the result is ignored anyway.
            }
        });
        if (sections.getCameraNames) {
            const std::vector<std::string> names = sections.getCameraNames();
            if (names.empty()) {
                kx::PrintLine("No cameras found");
            } else {
                if (!context.IsAborted()) {
                    CallIfPresent(sections.reportCameras, context, names);
                }
                // Asked again because the abort may have come while the cameras were being
                // reported.
                if (!context.IsAborted()) {
                    kx::PrintLine(kx::kReportSeparator);
                    CallIfPresent(sections.runFrameRateTests, context, names);
                }
            }
            // The names are released, then the library uninitialised, before a
            // handler below runs.
        }
    } catch (const std::exception& e) {
        kx::PrintLine(e.what());
    }
    kx::PrintLine(kx::kReportSeparator);
    // Outside the try block, so the library is unloaded after a caught exception too, and only
    // once the guard has uninitialised it.
    CallIfPresent(sections.unloadTavix);
}

}  // namespace

void RunReport(ReportContext& context, const ReportSections& sections) {
    CallIfPresent(sections.printApplicationInfo);
    kx::PrintLine(kx::kReportSeparator);
    CallIfPresent(sections.printInstallerVersion);
    if (sections.getOsName) {
        kx::PrintLine("OS: " + sections.getOsName() + " (" + std::to_string(kx::kProgramBitness) +
                      "-bit)");
    }
    kx::PrintLine(kx::kReportSeparator);
    CallIfPresent(sections.printLibraryFiles);
    kx::PrintLine(kx::kReportSeparator);

    // An absent loader counts as a failed load: without the library the whole camera phase is left
    // out.
    if (sections.loadTavixFromPath && sections.loadTavixFromPath()) {
        RunCameraPhase(context, sections);
    }

    if (!context.IsAborted()) {
        kx::PrintLine(kx::kReportSeparator);
        // A failure of the memory test becomes a line of the report, so the closing lines still
        // follow.
        try {
            CallIfPresent(sections.runMemoryCopyTests, context);
        } catch (const std::exception& e) {
            kx::PrintLine(e.what());
        }
    }

    kx::PrintLine(kx::kReportSeparator);
    kx::PrintLine(context.IsAborted() ? "*** Processing aborted ***" : "All tasks done");
}
