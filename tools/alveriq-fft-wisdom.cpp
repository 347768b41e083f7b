// Searches FFTW's best plans for every transform the room's convolver makes and writes them as the
// file the build embeds (source/engine/ShippedFftWisdom.inc). Run it again, on a quiet machine
// with AVX, when FFTW or the transforms change: the tests say when the shipped plans no longer
// cover the rooms.

#include "engine/FftPlans.h"

#include <cstdio>
#include <fstream>
#include <string>

namespace
{
const char* const kUsage = R"(Usage: alveriq-fft-wisdom FILE

Runs FFTW's patient search on every transform length the room's convolver uses (both ways) and
writes the plans found to FILE as a C++ string literal, the form the build embeds
(source/engine/ShippedFftWisdom.inc). Takes a few minutes; run it on a quiet machine.

Options:
  -h, --help   this text

Exit codes: 0 written, 2 bad arguments, 3 FILE not writable.
)";
} // namespace

int main(int argc, char* argv[])
{
    const std::string arg = argc == 2 ? argv[1] : "";
    if (arg == "-h" || arg == "--help")
    {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc != 2 || arg.empty() || arg[0] == '-')
    {
        std::fprintf(stderr, "alveriq-fft-wisdom: %s (see --help)\n",
                     argc != 2 ? "give one output file" : ("unknown option " + arg).c_str());
        return 2;
    }

    const std::string wisdom = tarvex::searchShippedWisdom();
    std::ofstream out(arg, std::ios::binary | std::ios::trunc);
    out << "// FFTW's plans for the room's transforms, written by alveriq-fft-wisdom: do not edit.\n"
        << "R\"wisdom(" << wisdom << ")wisdom\"\n";
    out.close();
    if (! out)
    {
        std::fprintf(stderr, "alveriq-fft-wisdom: cannot write %s\n", arg.c_str());
        return 3;
    }
    return 0;
}
