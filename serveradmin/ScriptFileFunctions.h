#pragma once

#include <cstdint>
#include <map>
#include <string>

#include <wx/string.h>

#include "ScriptLimits.h"

class NestedLoopGuard;
class ScriptEngine;
class wxWindow;

// The administration script's access to files on this machine: append
// bytes, delete, let the user choose a file to save or to open, read a
// file's size and its bytes. The script comes from a server, so it reaches
// only the paths the user chose through one of the two file dialogs in
// this session, and never through a link or into a special file. Sizes are
// 64-bit. Main thread; the dialogs and the reading let the event loop run,
// so script functions may run before an entry returns.
class ScriptFileFunctions {
public:
    // The largest file GetFileData reads: its text, five characters a
    // byte, is 640 MiB, which the administration engine's string limit
    // admits (engineLimits).
    static constexpr std::uint64_t kMaxFileDataBytes = std::uint64_t { 128 } << 20;
    // GetFileData lets the event loop run and reports its progress before
    // every byte at a multiple of this.
    static constexpr std::uint64_t kProgressInterval = 655350;
    static constexpr std::size_t kTextBytesPerByte = 5; // "\\xNN"
    // What a script may hold beside the largest file's text.
    static constexpr std::size_t kScriptDataRoom = std::size_t { 64 } << 20;

    // The parent of the file dialogs (may be null), and the session's
    // guard (null outside a session; it outlives this object): once the
    // program is quitting the dialogs and the reading end the script.
    explicit ScriptFileFunctions(wxWindow* parentWindow, const NestedLoopGuard* session = nullptr);

    ScriptFileFunctions(const ScriptFileFunctions&) = delete;
    ScriptFileFunctions& operator=(const ScriptFileFunctions&) = delete;
    ScriptFileFunctions(ScriptFileFunctions&&) = delete;
    ScriptFileFunctions& operator=(ScriptFileFunctions&&) = delete;

    // The limits of an engine that these entries serve: the text of the
    // largest file GetFileData reads passes as one string, with room for a
    // command around it, and the engine's data as a whole may hold that
    // text and kScriptDataRoom beside it. The steps to go through a text
    // are granted when GetFileData gives it, once a run for each file.
    [[nodiscard]] static ScriptLimits engineLimits(ScriptLimits limits = {});

    // "AppendFile", "DeleteFile", "SelectFileForSave", "SelectFileForOpen",
    // "GetFileSize", "GetFileData", in that order. The engine's progress
    // callback is looked up in the engine the entries are registered in.
    void registerEntries(ScriptEngine& engine);

    // The entries. Refusals and read errors are thrown, and reach the
    // script as its errors.
    [[nodiscard]] bool appendFile(const std::string& path, const std::string& digits);
    [[nodiscard]] bool deleteFile(const std::string& path);
    [[nodiscard]] std::string selectFileForSave(const std::string& defaultName, const std::string& wildcard);
    [[nodiscard]] std::string selectFileForOpen(const std::string& wildcard);
    [[nodiscard]] std::uint64_t getFileSize(const std::string& path);
    [[nodiscard]] std::string getFileData(ScriptEngine& engine, const std::string& path);

private:
    [[nodiscard]] std::string choose(
        const wxString& message, const wxString& defaultName, const wxString& wildcard, long style);
    // The path the user chose for what the script passed; thrown and
    // logged when the user chose no such path.
    [[nodiscard]] wxString chosenPath(const char* entry, const std::string& path) const;

    wxWindow* const parentWindow_;
    const NestedLoopGuard* const session_;
    // What each chosen path was given to the script as, to the path
    // itself: the script hands back what it was given.
    std::map<std::string, wxString> chosenPaths_;
    // For each chosen path, the engine run that GetFileData last granted
    // steps to for it.
    std::map<std::string, std::uint64_t> grantRuns_;
};
