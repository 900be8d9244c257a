// The process-wide list of script errors: (script name, line, code) records
// that the compiler and the logic builder add and the engine words.
#pragma once

#include <string>

enum SCRIPT_ERROR_CODE : int {
    SCRIPT_ERROR_STATEMENT = 32,
    SCRIPT_ERROR_ENCODING = 33,
    SCRIPT_ERROR_DUPLICATE_ID = 34,
    SCRIPT_ERROR_PROTOCOL = 35,
    SCRIPT_ERROR_IF = 36,
    SCRIPT_ERROR_LOOP = 37,
    SCRIPT_ERROR_PLACE = 38,
    SCRIPT_ERROR_SUMMARY_FUNCTION = 39,
    // Script files that were not read: empty, above the size cap, or not a
    // regular file that could be read whole.
    SCRIPT_ERROR_EMPTY = 40,
    SCRIPT_ERROR_TOO_LARGE = 41,
    SCRIPT_ERROR_UNREADABLE = 42,
};

struct PDE_SCRIPT_ERROR {
    std::u16string scriptName;
    int line = 0;
    int code = 0;
};

namespace pde {

void AddScriptError(int line, int code);
// Names the pending record after a failed compile.
void NameScriptError(const std::u16string& scriptName);
// A record of a script that was refused before compiling, named at once.
void AddFileError(const std::u16string& scriptName, int code);
void ClearScriptErrors();
int ScriptErrorCount();
bool GetScriptError(int index, PDE_SCRIPT_ERROR& out);
// The report text of a record; empty for an index out of range.
std::u16string ScriptErrorText(int index);

} // namespace pde
