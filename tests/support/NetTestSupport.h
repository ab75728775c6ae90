#pragma once
// Shared by the messaging tests: a fresh Lua state with the messaging modules, hex helpers and
// a stdout catcher.
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>
#include <vector>

#include <lua.hpp>

namespace nettest {

std::string unhex(const std::string& hex); // spaces and '|' ignored
std::string hex(const std::string& bytes);  // upper case, no spaces

// Lua state with the standard libraries, the event hub and the sender opened, plus a test
// function encode(t) returning the encoded bytes as a string. Fails the test when a case
// leaves the stack unbalanced.
class LuaTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Runs a chunk; returns "" on success or the error text.
    std::string run(const std::string& code);
    // Runs a chunk that must succeed.
    void ok(const std::string& code) { EXPECT_EQ(run(code), "") << code; }

    lua_State* L = nullptr;
    int baseTop_ = 0;
};

// Captures fd 1 (printf and puts alike) until stop().
class StdoutCatcher {
public:
    StdoutCatcher();
    std::string stop();
    ~StdoutCatcher();

private:
    bool active_ = true;
};

} // namespace nettest
