#include "core/log.h"

// Every target's set-up. The decoders log each refusal, and millions of runs would only flood the
// terminal.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SetLogEnabled(false);
    return 0;
}
