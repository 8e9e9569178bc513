#pragma once

#include <cstdint>
#include <string>

#include "StartServerAdminPayload.h"

// The administration package of the script API's tests and of the
// dialog's picture: a dialog that holds one control of each class a
// script can hold (choice, book with two pages, text controls, static
// texts, combo box, buttons, check box, radio buttons), a pop-up menu and
// the script given, enciphered under the administrator password the way
// a server sends it.
class AdminTestPackage {
public:
    AdminTestPackage() = delete;

    static constexpr const char* kPassword = "admin-pw";
    static constexpr std::int32_t kConnection = 5;
    static constexpr const char* kServerName = "Bench";

    // The package's cleartext: the resource with the dialog, the menu
    // "actionsMenu" and the script.
    [[nodiscard]] static std::string xml(const std::string& script);
    [[nodiscard]] static StartServerAdminPayload payload(const std::string& script);
    // Posts the server's reply to a remote execution, enciphered, for the
    // session's script function callbackName.
    static void postReply(
        const std::string& output, const std::string& callbackName, const std::string& callbackData = {});
};
