/* A pnmfilter.dll for kernel_test.sh that reports a failed fltInfo or fltLoad
 * as RESULT_OK: it passes each call on to the real filter, renamed
 * realfilter.dll beside kernelcheck.exe. Every sample still loads and saves;
 * only a call that meets a failing seek shows the difference, which the
 * checker's failing-seek rule must report. */
#include <windows.h>

#include "filter_abi.h"

static FARPROC realEntry(const char* name) {
    const HMODULE real = LoadLibraryW(L"realfilter.dll");
    return real ? GetProcAddress(real, name) : NULL;
}

static int32_t lenient(int32_t result) {
    return result == RESULT_READ_FAILED || result == RESULT_BAD_FORMAT ? RESULT_OK : result;
}

int32_t FLT_CALL fltInfo(InfoRequest* request) {
    const FltInfoFn real = (FltInfoFn)(void (*)(void))realEntry("fltInfo");
    return real ? lenient(real(request)) : RESULT_READ_FAILED;
}

int32_t FLT_CALL fltLoad(LoadRequest* request) {
    const FltLoadFn real = (FltLoadFn)(void (*)(void))realEntry("fltLoad");
    return real ? lenient(real(request)) : RESULT_BAD_FORMAT;
}

int32_t FLT_CALL fltSave(SaveRequest* request) {
    const FltSaveFn real = (FltSaveFn)(void (*)(void))realEntry("fltSave");
    return real ? real(request) : RESULT_NO_MEMORY;
}
