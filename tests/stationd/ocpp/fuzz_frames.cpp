// libFuzzer entry: received text through the real decoding and dispatcher (scripts/fuzz-frames).
#include "frameharness.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

namespace {
// One harness serves all inputs, so the backend's state carries over from one input to the next.
FrameHarness* harness = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // Static, so that the application outlives this function and is there for the inputs.
    static QCoreApplication application(*argc, *argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    harness = new FrameHarness;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString problem = FrameHarness::check(input, harness->feed(input));
    if (!problem.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(problem));
        // The fuzzer takes the abort as a crash and reports the input.
        std::abort();
    }
    return 0;
}
