// Searches FFTW's best plans for every transform the room's convolver makes and writes them as the
// file the build embeds (source/engine/ShippedFftWisdom.inc). Run it again, on a quiet machine
// with AVX, when FFTW or the transforms change: the tests say when the shipped plans no longer
// cover the rooms.

#include "CommandLine.h"
#include "engine/FftPlans.h"

#include <cstdio>
#include <fstream>
#include <string>

namespace
{
constexpr int kExitNotWritable = 3;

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
    tarvex::tools::CommandLine args("alveriq-fft-wisdom", argc, argv);
    juce::String file;
    while (args.next())
    {
        if (args.isHelp())
        {
            std::fputs(kUsage, stdout);
            return tarvex::tools::kExitDone;
        }
        if (args.isOption())
            args.failUnknown();
        else if (file.isNotEmpty() || args.argument().isEmpty())
            args.fail("give one output file");
        else
            file = args.argument();
    }
    if (! args.failed() && file.isEmpty())
        args.fail("give one output file");
    if (args.failed())
        return args.usageError();

    const std::string wisdom = tarvex::searchShippedWisdom();
    std::ofstream out(file.toStdString(), std::ios::binary | std::ios::trunc);
    out << "// FFTW's plans for the room's transforms, written by alveriq-fft-wisdom: do not edit.\n"
        << "R\"wisdom(" << wisdom << ")wisdom\"\n";
    out.close();
    if (! out)
        return args.error(kExitNotWritable, "cannot write " + file);
    return tarvex::tools::kExitDone;
}
