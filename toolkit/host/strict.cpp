/*
 * Turns a successful save into a refusal when the source or the writer has remarks, emptying the
 * pipe first so that the source's are complete, and quoting the writer's own warnings when there
 * are any.
 */
#include "toolkit/host/strict.h"

const char kStrictFailure[] = "failed by --strict: it has a note or warning";

Outcome strictAfterSave(RowPipe* pipe, const SourceImage& source, const Remarks& own) {
    while (pipe->slotToDrain()) pipe->drained(); // none should be left; null once the load is done
    Remarks remarks;
    addSourceRemarks(source, true, &remarks);
    if (remarks.empty() && own.empty()) return Outcome();
    std::string text = "not written: --strict, and ";
    if (own.empty()) return refused(text + "the input has a note or warning");
    text += "the output would have had a warning: ";
    for (size_t i = 0; i < own.size(); ++i) text += (i ? "; " : "") + own[i].text;
    return refused(text);
}
