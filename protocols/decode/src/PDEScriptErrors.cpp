/*
 * Keeps a process-wide list of script error records behind one mutex, capped in size.
 * AddScriptError appends a record with no name and marks it pending. NameScriptError then writes
 * the script name into that newest record once, so a caller can name an error after the compile
 * that raised it. AddFileError does both steps together. Readers copy records out under the lock,
 * and ScriptErrorText builds the report from such a copy.
 */
#include "PDEScriptErrors.h"

#include <mutex>
#include <vector>

namespace pde {

namespace {

// Bounded: a folder full of broken scripts cannot grow the list without end.
constexpr size_t kMaxErrors = 4096;

std::mutex g_lock;
std::vector<PDE_SCRIPT_ERROR> g_errors;
int g_last = -1;
// True from an accepted add until the record is named, so a second NameScriptError call changes
// nothing.
bool g_pending = false;

std::u16string Decimal(int value)
{
    const std::string text = std::to_string(value);
    return std::u16string(text.begin(), text.end());
}

} // namespace

void AddScriptError(int line, int code)
{
    // Codes outside the enum's range are dropped, and so are statement and place errors without a
    // line, since their messages print one.
    if (code < SCRIPT_ERROR_STATEMENT || code > SCRIPT_ERROR_UNREADABLE)
        return;
    if ((code == SCRIPT_ERROR_STATEMENT || code == SCRIPT_ERROR_PLACE) && line < 0)
        return;
    std::lock_guard<std::mutex> lock(g_lock);
    // At the cap the record is dropped, and g_last and g_pending keep their earlier values.
    if (g_errors.size() >= kMaxErrors)
        return;
    g_errors.push_back({std::u16string(), line, code});
    g_last = static_cast<int>(g_errors.size()) - 1;
    g_pending = true;
}

void NameScriptError(const std::u16string& scriptName)
{
    std::lock_guard<std::mutex> lock(g_lock);
    if (!g_pending || g_last < 0)
        return;
    g_errors[static_cast<size_t>(g_last)].scriptName = scriptName;
    g_pending = false;
}

void AddFileError(const std::u16string& scriptName, int code)
{
    // Line -1 stands for a record tied to no line of the script.
    AddScriptError(-1, code);
    NameScriptError(scriptName);
}

void ClearScriptErrors()
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_errors.clear();
    g_last = -1;
    g_pending = false;
}

int ScriptErrorCount()
{
    std::lock_guard<std::mutex> lock(g_lock);
    return static_cast<int>(g_errors.size());
}

bool GetScriptError(int index, PDE_SCRIPT_ERROR& out)
{
    std::lock_guard<std::mutex> lock(g_lock);
    if (index < 0 || static_cast<size_t>(index) >= g_errors.size())
        return false;
    out = g_errors[static_cast<size_t>(index)];
    return true;
}

std::u16string ScriptErrorText(int index)
{
    // Reads through GetScriptError, so the lock is held only while the record is copied. Codes
    // whose message names a line (statement, duplicate id, place, summary function) print it in
    // decimal. An unknown code gives an empty text, just as an index out of range does.
    PDE_SCRIPT_ERROR record;
    if (!GetScriptError(index, record))
        return {};
    const std::u16string head = u" \r\n\r\n错误信息：\r\n  ";
    std::u16string body;
    switch (record.code) {
    case SCRIPT_ERROR_STATEMENT: body = u"第" + Decimal(record.line) + u"行语句书写不合法!"; break;
    case SCRIPT_ERROR_ENCODING: body = u"脚本文件编码不正确，不是UTF-8"; break;
    case SCRIPT_ERROR_DUPLICATE_ID: body = u"第" + Decimal(record.line) + u"行语句出现重复的字段ID!"; break;
    case SCRIPT_ERROR_PROTOCOL: body = u"定义的协议名称不可识别"; break;
    case SCRIPT_ERROR_IF: body = u"if/else/elseif/endif条件语句逻辑不正确!"; break;
    case SCRIPT_ERROR_LOOP: body = u"do/while循环语句逻辑不正确!"; break;
    case SCRIPT_ERROR_PLACE: body = u"第" + Decimal(record.line) + u"行语句出现的位置不正确!"; break;
    case SCRIPT_ERROR_SUMMARY_FUNCTION: body = u"第" + Decimal(record.line) + u"行语句，此函数出现在概要块中无意义!"; break;
    case SCRIPT_ERROR_EMPTY: body = u"脚本文件为空!"; break;
    case SCRIPT_ERROR_TOO_LARGE: body = u"脚本文件超过16MB，未读取!"; break;
    case SCRIPT_ERROR_UNREADABLE: body = u"脚本文件不是普通文件或无法完整读取!"; break;
    default: return {};
    }
    return u"脚本名：\r\n" + record.scriptName + head + body;
}

} // namespace pde
