// tarnwick-publish: the update repository as static files, for nginx, a CDN or any web server.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Publisher.h"
#include "ToolOptions.h"
#include "update/ManifestSignature.h"

namespace {

const char* const kUsage =
    "usage: tarnwick-publish [options] SRC OUT\n"
    "       tarnwick-publish --keygen KEY\n"
    "Builds the update repository from the content folder SRC into OUT: the version text, the\n"
    "manifest and the files, written so that a new version appears whole or not at all.\n"
    "  --content-version TEXT  the version text published (default: the manifest's MD5;\n"
    "                        --version TEXT is its old spelling)\n"
    "  --main-version TEXT   app bundle version the content requires\n"
    "  --quick-login URL     quick-login address handed to the scripts\n"
    "  --base-url URL        address of the content files, ending in '/' (e.g. https://cdn.example/content/)\n"
    "                        (these three are taken from OUT's manifest when not given)\n"
    "  --flag PATTERN=FLAG   files whose path in SRC matches PATTERN get FLAG (\"0\": fetched whenever\n"
    "                        missing; a folder name: fetched only to replace a changed copy).\n"
    "                        Default: \"0\" at the top of SRC, the sub-folder's name below it\n"
    "  --dry-run             list what would change in OUT and write nothing\n"
    "  --sign KEY            sign the release with the key file KEY (made by --keygen)\n"
    "  --sequence N          the release's sequence number (default: one more than OUT's)\n"
    "  --keygen KEY          make a key pair: KEY (secret, mode 600) and KEY.pub (the public key)\n"
    "  --no-gzip             write no NAME.gz forms (by default each text file of 1 KiB or more\n"
    "                        that gzip makes smaller, and the manifest, get one, for gzip_static)\n"
    "  --quiet               print only warnings and errors\n"
    "  --help, -h            this text\n"
    "  --version             this program's version\n"
    "Options take their value as --name VALUE or --name=VALUE. Exit code: 0, 1 when publishing\n"
    "fails, 2 for bad usage.\n";

// Returns the exit code for failed publishing, so that main can end with it in one statement.
// Usage errors go through the parser's mistake() instead.
int fail(const std::string& message) {
    std::fprintf(stderr, "tarnwick-publish: %s\n", message.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    publish::Options o;
    std::string keygen;
    bool dryRun = false, quiet = false;
    // Texts that must not be empty.
    auto text = [](std::string& into) {
        // An empty text is refused because an empty field in the options means "not given": it
        // would quietly select the manifest's MD5, OUT's current value or an unsigned release.
        return [&into](const std::string& v) {
            into = v;
            return v.empty() ? std::string("needs a value") : std::string();
        };
    };
    tools::OptionParser p("tarnwick-publish", kUsage);
    p.flag("--dry-run", dryRun);
    p.flag("--quiet", quiet);
    p.flag("--no-gzip", [&o] { o.gzipForms = false; });
    p.value("--content-version", text(o.version));
    p.renamed("--version", "--content-version");
    p.value("--main-version", text(o.mainVersion));
    p.value("--quick-login", text(o.quickLogin));
    p.value("--base-url", text(o.baseUrl));
    p.value("--sign", text(o.signingKey));
    p.value("--keygen", text(keygen));
    p.value("--sequence", [&o](const std::string& v) {
        unsigned long long n = 0;
        // Zero is refused because in the options it stands for one more than OUT's sequence.
        if (!tools::wholeNumber(v, 1, INT64_MAX, n)) return "needs a number from 1 up, got '" + v + "'";
        o.sequence = n;
        return std::string();
    });
    p.value("--flag", [&o](const std::string& v) {
        const size_t eq = v.rfind('=');
        if (eq == std::string::npos || eq == 0 || eq + 1 == v.size()) return "needs PATTERN=FLAG, got '" + v + "'";
        // The order of the command line is kept and the first match wins, so a narrow pattern must
        // be given before a wider one.
        o.flags.push_back({v.substr(0, eq), v.substr(eq + 1)});
        return std::string();
    });
    if (int rc = p.parse(argc, argv); rc >= 0) return rc;
    const std::vector<std::string>& positional = p.arguments();

    // Making keys is a mode of its own, handled before SRC and OUT are asked for; it returns
    // without touching any repository.
    if (!keygen.empty()) {
        if (!positional.empty()) return p.mistake("--keygen takes only the key file");
        std::string publicHex, error;
        if (!signature::generateKeyFiles(keygen, publicHex, error)) return fail(error);
        std::printf("secret key: %s (keep it off the web server)\npublic key: %s.pub\nmanifest_public_key = %s\n",
                    keygen.c_str(), keygen.c_str(), publicHex.c_str());
        return 0;
    }
    if (positional.size() != 2) return p.mistake("SRC and OUT are needed");
    o.source = positional[0];
    o.out = positional[1];

    int lock = -1;
    // A dry run makes no folder and takes no lock, so it leaves OUT as it is, but another
    // publisher may change OUT while it reads. A real run locks before planning, so no other run
    // of this tool can alter OUT between the plan and its execution.
    if (!dryRun) {
        // One publisher at a time per output folder.
        if (mkdir(o.out.c_str(), 0755) != 0 && errno != EEXIST) return fail("cannot make " + o.out + ": " + std::strerror(errno));
        // The lock belongs to the open descriptor, not to the file's existence, so the file left
        // behind by an earlier run blocks nobody. O_CLOEXEC keeps the descriptor out of any
        // program started from here, which could otherwise hold the lock on.
        lock = open((o.out + "/.tw-publish.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        // LOCK_NB makes a second publisher fail at once rather than wait its turn.
        if (lock < 0 || flock(lock, LOCK_EX | LOCK_NB) != 0)
            return fail("another tarnwick-publish is writing " + o.out + " (or it cannot be locked)");
    }
    publish::Plan plan;
    std::string error;
    if (!publish::makePlan(o, plan, error)) return fail(error);
    // Warnings go to stderr and ignore --quiet.
    for (const std::string& w : plan.warnings) std::fprintf(stderr, "tarnwick-publish: warning: %s\n", w.c_str());
    if (!quiet)
        for (const std::string& line : plan.changes()) std::printf("%s\n", line.c_str());
    // Tested before the dry run, so a dry run with nothing to change also reports that OUT is up
    // to date. The early returns leave the lock to the end of the process, which releases it.
    if (plan.upToDate()) {
        if (!quiet) std::printf("%s is up to date: %s\n", o.out.c_str(), plan.summary().c_str());
        return 0;
    }
    // The changes themselves are already listed above; only the closing line differs from a real
    // run.
    if (dryRun) {
        if (!quiet) std::printf("dry run, nothing written: %s\n", plan.summary().c_str());
        return 0;
    }
    if (!publish::applyPlan(o, plan, error)) return fail(error);
    if (!quiet) std::printf("published %s: %s\n", o.out.c_str(), plan.summary().c_str());
    // Closing releases the lock, so it must come after the plan is carried out. Only a real run
    // gets here, so the descriptor is valid.
    close(lock);
    return 0;
}
