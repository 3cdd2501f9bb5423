#include "tech/access.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "state/debug_log.hpp"
#include "state/reset_registry.hpp"
#include "monitor/panels.hpp"
#include "tech/passwords.hpp"
#include "state/variables.hpp"
#include "platform/system/clock.hpp"
#include "platform/system/own_file.hpp"
#include "platform/system/program_dir.hpp"
#include "platform/ui/ui.hpp"

std::atomic<int> Pasword_level{0};
Guarded<std::string> Password_name;
std::atomic<int> Psword_loop{0};
std::atomic<int> paswHandle{0};

namespace {

const ResetRegistration kReset([] {
    Pasword_level.store(0);
    Password_name.set("");
    Psword_loop.store(0);
    paswHandle.store(0);
});

constexpr const char* kPasswordMask = "*";

// Says which file failed to open and how, on screen and in the service
// trace; never anything of its content. Start-up raises it: the box must not
// hold the monitoring that starts next, so it is shown beside it.
void ReportFileError(std::string_view kind, const std::string& path, std::string_view what) {
    const std::string text = "File name [ " + path + " ] " + std::string(what);
    ui::NoticePopup(kind, "File Error", text);
    System_Logger(text);
}

// A file that cannot be made goes on without it, as with the built-in
// defaults: only the service trace says so.
void LogNotCreated(const std::string& path) { System_Logger("File name [ " + path + " ] cannot be created..."); }

// What a file that did not open is told with; a link, or something other
// than a regular file, in its place is named.
std::string OpenFailure(int error) {
    if (error == ELOOP) return "is a symbolic link; not opened...";
    if (error == EISDIR || error == sys::kNotRegularFile) return "is not a regular file; not opened...";
    return "cannot be openend...";
}

// A new password file holds the default technician password, as a salted hash.
bool CreatePasswordFile(const std::string& path) {
    const std::string line = DefaultTechnicianHash();
    if (line.empty()) return false;
    const std::string content = line + "\n";
    const int fd = sys::OpenOwnFile(path, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return false;
    const bool written = write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    close(fd);
    if (!written) unlink(path.c_str());
    return written;
}

}  // namespace

int CheckPasWord(int showLearnMore) {
    Psword_loop.store(1);
    const int prompt = ui::LoadPanel(0, kDialogFile, PASSW);
    if (prompt <= 0) {
        Psword_loop.store(0);
        Pasword_level.store(0);
        return 0;
    }
    paswHandle.store(prompt);
    ui::SetCtrlAttribute(prompt, PASSW_PASSWORD, "ATTR_PASSWORD_MASK", kPasswordMask);
    if (showLearnMore != 0) ui::SetCtrlAttribute(prompt, PASSW_LEARNMORE, "ATTR_VISIBLE", 1);
    ui::InstallPopup(prompt);
    // The poll thread goes on while the prompt waits; this thread keeps its
    // windows alive without spinning a core.
    while (Psword_loop.load() != 0) {
        ui::ProcessSystemEvents();
        if (Psword_loop.load() != 0) sys::Delay(0.02);
    }
    return Pasword_level.load();
}

namespace {

// Ends the wait of CheckPasWord with the level given.
void AnswerPrompt(int level) {
    Pasword_level.store(level);
    Psword_loop.store(0);
    // Remove the prompt itself: a popup raised meanwhile by the poll thread
    // (battery low, shutdown) may be on top of it.
    ui::DiscardPopup(paswHandle.exchange(0));
}

}  // namespace

int PasswordCallback(int, std::string_view, int event, int eventData1, int) {
    // Only the Enter key in the field answers the prompt.
    const bool enter = (event == ui::EVENT_COMMIT || event == ui::EVENT_KEYPRESS) && eventData1 == ui::VAL_ENTER_VKEY;
    if (!enter) return 0;
    Pasword_level.store(0);
    const std::string typed = CutText(ui::GetCtrlText(paswHandle.load(), PASSW_PASSWORD), kPasswordNameMax);
    AnswerPrompt(Password_name.get().empty() ? 0 : MatchAccessLevel(typed));
    return 0;
}

int PasswordPanelCallback(int panel, std::string_view, int event, int, int) {
    // Closed without an answer: no level, and the caller goes on as after a
    // wrong password.
    if (event == ui::EVENT_CLOSE && panel != 0 && panel == paswHandle.load()) AnswerPrompt(0);
    return 0;
}

void ReadPassword() {
    // Without "Access.ini" the built-in defaults still answer the prompt, so
    // a file that cannot be made is only traced. An owner's file that cannot
    // be read refuses every password: that is said.
    const std::string accessPath = sys::ProgramFile(kAccessFileName);
    if (!EnsureAccessFile())
        LogNotCreated(accessPath);
    else if (const int error = sys::CanOpenOwnFile(accessPath, O_RDONLY); error != 0)
        ReportFileError("AccessFile", accessPath, OpenFailure(error));

    const std::string path = sys::ProgramFile(kPasswordFileName);
    // Only the start of the first line matters; never read more than that.
    std::string first;
    int error = sys::ReadOwnFile(path, kPasswordNameMax, first);
    if (error == ENOENT) {
        if (!CreatePasswordFile(path)) {
            Password_name.set("");
            LogNotCreated(path);
            return;
        }
        error = sys::ReadOwnFile(path, kPasswordNameMax, first);
    }
    if (error != 0 && error != EFBIG) {
        Password_name.set("");
        ReportFileError("PasswordFile", path, OpenFailure(error));
        return;
    }
    if (const auto end = first.find('\n'); end != std::string::npos) first.resize(end);
    Password_name.set(first);
}
