#pragma once
// The per-profile macro lists every effect compile uses, the progress text
// and the small default callbacks of effect loading.
#include "lumarc/graphics/Effects/effShaderLoading.h"
#include "lumarc/graphics/Effects/effTypes.h"

#include <string>
#include <utility>
#include <vector>

namespace effDefaultCallbacks {

using MacroList = std::vector<std::pair<std::string, std::string>>;

// Built on the first request for the profile and unchanged afterwards (the
// matrix-array size is the setting's value at that time). No terminator.
const MacroList& GetShaderMacros(eShaderProfile profile);
// "%s (%d of %d): %s" with the stage name; the character count. `size`
// bounds the write, the terminator included.
int FormatProgress(const effLoadingProgress& progress, char* buffer, int size);
const char* GetStageName(int stage);
// Reports the parameter and answers 1.
int OnUnknownParameter(const char* name);
const char* SkipBlanks(const char* text);
// The first character of the token after the current one, skipping white
// space and comments; null at the end of the text.
const char* NextToken(const char* text);
int DefaultZero();
int DefaultZeroToo();
void DefaultNothing();

// Forgets every built list (program end, and tests).
void ResetShaderMacros();

} // namespace effDefaultCallbacks
