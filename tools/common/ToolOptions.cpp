/*
 * Turns a command line into calls on handlers that a tool registers beforehand. Registration fills
 * a map from option name to handler, and parse walks the words once, running each handler as its
 * option is met and gathering the rest as arguments. A mistake stops the walk at once, so handlers
 * of earlier options have already run by then. Number checking stands apart, for handlers to use
 * on their text.
 */
#include "ToolOptions.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace tools {

const char* const kToolsVersion = "1.0.0";

OptionParser::OptionParser(std::string program, std::string usage)
    : program_(std::move(program)), usage_(std::move(usage)) {}

void OptionParser::flag(const std::string& name, std::function<void()> on) {
    Option o;
    o.on = std::move(on);
    options_[name] = std::move(o);
}

// Keeps a reference to `set`, so the variable must outlive every parse call.
void OptionParser::flag(const std::string& name, bool& set) {
    flag(name, [&set] { set = true; });
}

void OptionParser::value(const std::string& name, Take take) {
    Option o;
    o.takesValue = true;
    o.take = std::move(take);
    options_[name] = std::move(o);
}

void OptionParser::value(const std::string& name, std::string& into) {
    value(name, [&into](const std::string& v) {
        into = v;
        return std::string();
    });
}

void OptionParser::renamed(const std::string& old, const std::string& now) { renamed_[old] = now; }

int OptionParser::mistake(const std::string& why) const {
    std::fprintf(stderr, "%s: %s (try --help)\n", program_.c_str(), why.c_str());
    return 2;
}

int OptionParser::useOption(const std::string& name, const Option& option, bool hasValue, const std::string& value) {
    if (!option.takesValue) {
        if (hasValue) return mistake(name + " takes no value");
        option.on();
        return -1;
    }
    if (!hasValue) return mistake(name + " needs a value");
    const std::string why = option.take(value);
    if (!why.empty()) return mistake(name + " " + why);
    return -1;
}

int OptionParser::parse(int argc, char** argv) {
    arguments_.clear();
    int i = 1;
    for (; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--") {
            ++i;
            break;
        }
        // An empty word and a lone "-" count as arguments, not options.
        if (a.size() < 2 || a[0] != '-') {
            // Leaves i on this word, so the loop at the end collects it with all that follow.
            if (stopAtArgument_) break;
            arguments_.push_back(a);
            continue;
        }
        if (a == "--help" || a == "-h") {
            std::fputs(usage_.c_str(), stdout);
            return 0;
        }
        if (a.compare(0, 2, "--") != 0) return mistake("unknown option " + a);
        std::string value;
        bool hasValue = false;
        // Splits at the first '=' only: "--set=a=b" gives the name "--set" and the value "a=b".
        const size_t eq = a.find('=');
        if (eq != std::string::npos) {
            value = a.substr(eq + 1);
            a.resize(eq);
            hasValue = true;
        }
        auto old = renamed_.find(a);
        if (old != renamed_.end()) {
            const bool valueNext = i + 1 < argc && argv[i + 1][0] != '-';
            if (a == "--version" && !hasValue && !valueNext) {
                old = renamed_.end();  // alone: the tool's own version
            } else {
                std::fprintf(stderr, "%s: %s is now %s (the old spelling still works)\n", program_.c_str(), a.c_str(),
                             old->second.c_str());
                a = old->second;
            }
        }
        if (a == "--version" && old == renamed_.end()) {
            if (hasValue) return mistake("--version takes no value");
            std::printf("%s %s%s%s\n", program_.c_str(), kToolsVersion, versionDetail_.empty() ? "" : " ",
                        versionDetail_.c_str());
            return 0;
        }
        auto found = options_.find(a);
        if (found == options_.end()) return mistake("unknown option " + a);
        // The next word is taken whatever it begins with, so "--offset -5" passes "-5" as the
        // value.
        if (found->second.takesValue && !hasValue && i + 1 < argc) {
            value = argv[++i];
            hasValue = true;
        }
        const int rc = useOption(a, found->second, hasValue, value);
        if (rc >= 0) return rc;
    }
    for (; i < argc; ++i) arguments_.emplace_back(argv[i]);
    return -1;
}

// The digit check comes first because strtoull would accept leading spaces and signs. Twenty
// digits fit the largest 64-bit number, yet "99999999999999999999" still overflows; errno catches
// that, and is cleared first since strtoull leaves it alone on success. `out` is written even when
// the range test then fails.
bool wholeNumber(const std::string& text, unsigned long long lo, unsigned long long hi, unsigned long long& out) {
    if (text.empty() || text.size() > 20) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    errno = 0;
    out = std::strtoull(text.c_str(), nullptr, 10);
    return errno == 0 && out >= lo && out <= hi;
}

} // namespace tools
