#pragma once

#include <string>
#include <vector>

// A user account made for one test, with a group of its own as its primary
// group and one more group it is a member of; removed again at the end.
// Needs root; a failure to create it is a test failure.
class SecondUser {
public:
    SecondUser();
    ~SecondUser();
    SecondUser(const SecondUser&) = delete;
    SecondUser& operator=(const SecondUser&) = delete;
    SecondUser(SecondUser&&) = delete;
    SecondUser& operator=(SecondUser&&) = delete;

    [[nodiscard]] bool created() const { return userCreated_; }
    // The numeric user id, once created.
    [[nodiscard]] unsigned long uid() const;
    // The command that runs arguments as this user.
    [[nodiscard]] std::vector<std::string> runAs(const std::vector<std::string>& arguments) const;

    const std::string name;
    const std::string extraGroup;

private:
    bool groupCreated_ = false;
    bool userCreated_ = false;
};
