// Throughput of the terminal engine against libvterm's screen layer: the same bytes, in 16 KiB
// chunks, to a 24 x 80 screen. Three kinds of output: a captured `ls -lR --color=always`, base64
// text and Hangul text (as a pseudo-terminal delivers them, with CR LF line ends).
#include "Tavik/Features/Terminal/VTEngine.h"

#include <vterm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// Only the generated texts are sure to reach this size. They stop at the first whole line past
// 8,388,608 bytes, while the listing is cut to it before its CRs are added and is shorter where
// the folders hold less.
constexpr std::size_t chunkSize = 16384;
constexpr std::size_t corpusSize = 8u << 20;
constexpr int runs = 5;

// Expects bare LF: a CR already there stays, so CR LF would come out as CR CR LF.
std::string withCrLf(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n') {
            out += '\r';
        }
        out += c;
    }
    return out;
}

std::string capturedListing()
{
    std::string out;
    for (const char* dir : {"/usr/share", "/usr/lib", "/usr/include"}) {
        const std::string command =
            std::string("LC_ALL=C.UTF-8 ls -lR --color=always ") + dir + " 2>/dev/null";
        // Closed at the end of each turn. When the loop stops early, closing the read end makes
        // `ls` fail on its next write, so pclose does not wait for the whole listing.
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
        if (!pipe) {
            continue;
        }
        char buffer[65536];
        std::size_t n = 0;
        // The size is tested before the read, so the text overshoots by less than one buffer,
        // which substr then trims.
        while (out.size() < corpusSize && (n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0) {
            out.append(buffer, n);
        }
        if (out.size() >= corpusSize) {
            break;
        }
    }
    return withCrLf(out.substr(0, corpusSize));
}

// The fixed seed gives the same bytes on each run. A line is 76 characters and CR LF, 78 bytes, so
// it fits 80 columns without wrapping, and 107,547 lines make 8,388,666 bytes.
std::string base64Text()
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::mt19937 random(1);
    std::string out;
    while (out.size() < corpusSize) {
        for (int k = 0; k < 76; ++k) {
            out += alphabet[random() % 64];
        }
        out += "\r\n";
    }
    return out;
}

// A syllable takes two columns, so the longest line is 8 x (4 x 2 + 1) = 72 columns and does not
// wrap.
std::string hangulText()
{
    std::mt19937 random(2);
    std::string out;
    while (out.size() < corpusSize) {
        for (int word = 0; word < 8; ++word) {
            const int length = 1 + int(random() % 4);
            for (int k = 0; k < length; ++k) {
                // Stays within U+AC00 to U+D7A3, where UTF-8 takes three bytes: U+AC00 becomes EA
                // B0 80.
                const char32_t c = 0xAC00 + random() % 11172;
                out += char(0xE0 | (c >> 12));
                out += char(0x80 | ((c >> 6) & 0x3F));
                out += char(0x80 | (c & 0x3F));
            }
            out += ' ';
        }
        out += "\r\n";
    }
    return out;
}

// Keeps the fastest run, since other load on the machine can only slow one down. The span includes
// making and destroying the terminal. MB here is 1e6 bytes, unlike the MiB column of the table.
template <typename Feed> double bestMegabytesPerSecond(const std::string& corpus, Feed&& makeAndFeed)
{
    double best = 0;
    for (int run = 0; run < runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        makeAndFeed(corpus);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best = std::max(best, double(corpus.size()) / seconds / 1e6);
    }
    return best;
}

// Printed at the end, so the results of both engines are used and the optimizer cannot drop the
// work.
std::size_t checksum = 0;

void feedEngine(const std::string& corpus)
{
    tavik::VTEngine engine(24, 80);
    for (std::size_t at = 0; at < corpus.size(); at += chunkSize) {
        // substr shortens the last chunk to what is left, and the view copies nothing.
        engine.feed(std::string_view(corpus).substr(at, chunkSize));
    }
    checksum += engine.scrollback().size() + std::size_t(engine.cursorColumn());
}

// Returning 1 tells libvterm the line was taken; it is dropped here, so this side keeps no
// history.
int pushLine(int, const VTermScreenCell*, void*)
{
    return 1;
}

int damage(VTermRect, void*)
{
    return 1;
}

void feedLibvterm(const std::string& corpus)
{
    VTerm* vt = vterm_new(24, 80);
    vterm_set_utf8(vt, 1);
    VTermScreen* screen = vterm_obtain_screen(vt);
    // libvterm keeps the pointer, not a copy, so this must live until vterm_free. The callbacks
    // left null are skipped.
    VTermScreenCallbacks callbacks{};
    callbacks.sb_pushline = pushLine;
    callbacks.damage = damage;
    vterm_screen_set_callbacks(screen, &callbacks, nullptr);
    vterm_screen_enable_altscreen(screen, 1);
    // The screen has to be reset once before its first input.
    vterm_screen_reset(screen, 1);
    for (std::size_t at = 0; at < corpus.size(); at += chunkSize) {
        const std::size_t n = std::min(chunkSize, corpus.size() - at);
        vterm_input_write(vt, corpus.data() + at, n);
    }
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt), &pos);
    checksum += std::size_t(pos.col);
    vterm_free(vt);
}

} // namespace

int main()
{
    struct Corpus {
        const char* name;
        std::string bytes;
    };
    const Corpus corpora[] = {
        {"ls -lR --color=always", capturedListing()},
        {"base64 text", base64Text()},
        {"Hangul text", hangulText()},
    };
    std::printf("%-24s %10s %14s %14s %8s\n", "output", "MiB", "VTEngine MB/s", "libvterm MB/s", "ratio");
    double worst = 0;
    for (const Corpus& corpus : corpora) {
        const double ours = bestMegabytesPerSecond(corpus.bytes, feedEngine);
        const double peer = bestMegabytesPerSecond(corpus.bytes, feedLibvterm);
        const double ratio = ours / peer;
        // 0 means no ratio yet; after that the smallest stays, so 12, 9 and 15 give 9.
        worst = worst == 0 ? ratio : std::min(worst, ratio);
        std::printf("%-24s %10.1f %14.1f %14.1f %7.1fx\n", corpus.name,
                    double(corpus.bytes.size()) / (1 << 20), ours, peer, ratio);
    }
    std::printf("lowest ratio %.1fx (goal: at least 10x libvterm)  [checksum %zu]\n", worst, checksum);
    return 0;
}
