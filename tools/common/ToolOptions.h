#pragma once
// One way to call every tool of the project:
//   --name VALUE and --name=VALUE alike; a flag takes no value;
//   --help and -h print the usage on standard output and exit 0;
//   --version prints the tool's own version on standard output and exits 0;
//   a mistake is one line on standard error, "PROGRAM: what is wrong (try --help)", exit 2;
//   "--" ends the options: what follows is arguments, even when it begins with "-".
// No dependency beyond the C++ library.
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tools {

// The version every tool of this tree reports.
extern const char* const kToolsVersion;

class OptionParser {
public:
    // `program` as it names itself in messages; `usage` is the whole --help text.
    OptionParser(std::string program, std::string usage);

    // A check of a value: "" when it is taken, otherwise why not, told after the option's name
    // ("takes a number, got 'x'").
    using Take = std::function<std::string(const std::string& value)>;

    void flag(const std::string& name, std::function<void()> on);
    void flag(const std::string& name, bool& set);
    void value(const std::string& name, Take take);
    void value(const std::string& name, std::string& into);
    // An old spelling kept for scripts that use it: works as `now` does, with a notice on
    // standard error. An old spelling of "--version" means `now` only when a value follows;
    // alone it is the tool's version.
    void renamed(const std::string& old, const std::string& now);
    // Text after the version on --version (library versions, say).
    void versionDetail(std::string text) { versionDetail_ = std::move(text); }
    // The first argument ends the options (a script's own arguments follow it).
    void stopAtFirstArgument() { stopAtArgument_ = true; }

    // -1 to go on; otherwise the exit code: 0 after --help or --version, 2 after a mistake.
    int parse(int argc, char** argv);
    // What is not an option, in order.
    const std::vector<std::string>& arguments() const { return arguments_; }

    // Tells a mistake found after parsing the way parse does; returns 2.
    int mistake(const std::string& why) const;
    const std::string& program() const { return program_; }

private:
    struct Option {
        bool takesValue = false;
        Take take;
        std::function<void()> on;
    };
    int useOption(const std::string& name, const Option& option, bool hasValue, const std::string& value);

    std::string program_, usage_, versionDetail_;
    std::map<std::string, Option> options_;
    std::map<std::string, std::string> renamed_;
    std::vector<std::string> arguments_;
    bool stopAtArgument_ = false;
};

// A whole decimal number from lo to hi: digits only ("", "-1", "12x", "1.5" are not).
bool wholeNumber(const std::string& text, unsigned long long lo, unsigned long long hi, unsigned long long& out);

} // namespace tools
