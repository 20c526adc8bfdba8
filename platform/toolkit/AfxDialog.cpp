// Dialogs built from template resources: the template text, the controls' initial data,
// CDialog and the data exchange with its controls.
#include "platform/toolkit/AfxInternal.h"

#include <charconv>
#include <cmath>
#include <map>
#include <set>

namespace {

// Create clears this once both resources have parsed and sets it again if a control can't be made.
// A Create turned away because the window already lives leaves the earlier text in place.
std::string lastError;

// Positions and sizes are in dialog units until Create converts them. For a CONTROL the text field
// holds the class id only during parsing; it ends up in clsid and text is left empty.
struct ControlTemplate {
    std::string kind;  // EDIT, BUTTON, CONTROL
    int id = 0, x = 0, y = 0, width = 0, height = 0;
    std::string text;
    unsigned style = 0;
    GUID clsid;
};

// The defaults stand when the template has no FONT, CAPTION or STYLE line. Width and height
// describe the client area: Create adds the frame around them.
struct DialogTemplate {
    int id = 0, x = 0, y = 0, width = 0, height = 0;
    std::string caption;
    int points = 8;
    std::string face = "MS Sans Serif";
    int charset = 0;
    unsigned style = 0;
    std::vector<ControlTemplate> controls;
};

// The quoted flag keeps "EDIT" in quotes from passing as a keyword, a number or a style word, even
// though the text is the same.
struct Token {
    std::string text;
    bool quoted = false;
};

// Thrown by the parsing helpers with a bare reason. parseTemplate catches it to add the resource
// and line, and Create turns it into the last template error and a false result.
class TemplateError {
public:
    explicit TemplateError(std::string text) : text_(std::move(text)) {}
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

std::string quote(const std::string& s) { return "\"" + s + "\""; }

// Splits one line at spaces, tabs and carriage returns, so lines ending in CR LF need no special
// care. Only a quoted token can be empty, since a word starts with at least one character. The
// line CAPTION "a \"b\"" gives two tokens: the word CAPTION and the quoted text a "b".
std::vector<Token> tokenize(const std::string& line) {
    std::vector<Token> tokens;
    std::size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
        } else if (c == '"') {
            Token t;
            t.quoted = true;
            ++i;
            bool closed = false;
            while (i < line.size()) {
                if (line[i] == '\\') {
                    // The length is tested first, so a backslash at the very end of the line is
                    // refused without reading past it.
                    if (i + 1 >= line.size() || (line[i + 1] != '"' && line[i + 1] != '\\'))
                        throw TemplateError("unknown escape in a string (only \\\" and \\\\)");
                    t.text += line[i + 1];
                    i += 2;
                } else if (line[i] == '"') {
                    ++i;
                    closed = true;
                    break;
                } else {
                    t.text += line[i++];
                }
            }
            if (!closed) throw TemplateError("string not closed");
            // A string must be followed by a blank or the end of the line, so "a"b is an error and
            // not two tokens.
            if (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
                throw TemplateError("no space after a string");
            tokens.push_back(std::move(t));
        } else {
            Token t;
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') {
                if (line[i] == '"') throw TemplateError("quote inside a word");
                t.text += line[i++];
            }
            tokens.push_back(std::move(t));
        }
    }
    return tokens;
}

// The whole token must be consumed, so 12x is refused. A value too big for an int counts as not a
// number, while 70000 for a control id parses and then fails the range test.
int number(const Token& t, const char* what, int low, int high) {
    int value = 0;
    const char* end = t.text.data() + t.text.size();
    auto [ptr, ec] = std::from_chars(t.text.data(), end, value);
    if (t.quoted || t.text.empty() || ec != std::errc() || ptr != end)
        throw TemplateError(std::string(what) + " is not a number: " + quote(t.text));
    if (value < low || value > high)
        throw TemplateError(std::string(what) + " out of range: " + t.text);
    return value;
}

const std::string& text(const Token& t, const char* what) {
    if (!t.quoted) throw TemplateError(std::string(what) + " must be a quoted string: " + t.text);
    return t.text;
}

// Combines the style words from index from to the end of the line. With no words left the result
// is 0, and a repeated word changes nothing because the bits are ORed.
unsigned flags(const std::vector<Token>& tokens, std::size_t from,
               const std::map<std::string, unsigned>& known, const char* what) {
    unsigned style = 0;
    for (std::size_t i = from; i < tokens.size(); ++i) {
        auto it = tokens[i].quoted ? known.end() : known.find(tokens[i].text);
        if (it == known.end()) throw TemplateError(std::string("unknown ") + what + " style " + quote(tokens[i].text));
        style |= it->second;
    }
    return style;
}

// Each kind of window has its own table because bits are reused: TABSTOP on a control has the
// value of MAXIMIZEBOX on a dialog, and BITMAP that of AUTOHSCROLL. CAPTION also contains the
// BORDER bit.
const std::map<std::string, unsigned> dialogStyles = {
    {"POPUP", afxstyle::popup},       {"CHILD", afxstyle::child},
    {"VISIBLE", afxstyle::visible},   {"CAPTION", afxstyle::caption},
    {"BORDER", afxstyle::border},     {"SYSMENU", afxstyle::sysmenu},
    {"THICKFRAME", afxstyle::thickframe}, {"MINIMIZEBOX", afxstyle::minimizebox},
    {"MAXIMIZEBOX", afxstyle::maximizebox}, {"3DLOOK", afxstyle::look3d}};
const std::map<std::string, unsigned> editStyles = {{"VISIBLE", afxstyle::visible},
                                                    {"BORDER", afxstyle::border},
                                                    {"TABSTOP", afxstyle::tabstop},
                                                    {"AUTOHSCROLL", afxstyle::autohscroll}};
const std::map<std::string, unsigned> buttonStyles = {{"VISIBLE", afxstyle::visible},
                                                      {"TABSTOP", afxstyle::tabstop},
                                                      {"BITMAP", afxstyle::bitmap}};
const std::map<std::string, unsigned> controlStyles = {{"VISIBLE", afxstyle::visible},
                                                       {"TABSTOP", afxstyle::tabstop}};

constexpr int maxCoordinate = 32767;

// Reads the template in one pass. DIALOG must come first, each header line may appear once and
// only before the controls, and control ids must be unique. Any breach throws, so a caller never
// gets a half-filled template.
DialogTemplate parseTemplate(const std::string& source, int resourceId) {
    DialogTemplate t;
    bool haveDialog = false;
    std::set<std::string> headers;
    std::set<int> ids;
    int lineNumber = 0;
    std::size_t pos = 0;
    try {
        // The comparison includes the end so that an empty source still makes one pass. For the
        // three characters A, newline, B, pos goes 0, 2, 4 and the loop stops after the second
        // line.
        while (pos <= source.size()) {
            std::size_t end = source.find('\n', pos);
            if (end == std::string::npos) end = source.size();
            const std::string line = source.substr(pos, end - pos);
            pos = end + 1;
            ++lineNumber;
            const std::vector<Token> tokens = tokenize(line);
            // Blank and # lines are skipped after lineNumber was raised, so reported numbers match
            // the text. Reading text[0] is valid because an unquoted token is never empty.
            if (tokens.empty() || (!tokens[0].quoted && tokens[0].text[0] == '#')) continue;
            // A quoted first token yields an empty keyword, which matches no branch and so ends in
            // an error. The message then takes its text from the token itself.
            const std::string& keyword = tokens[0].quoted ? std::string() : tokens[0].text;
            // The count includes the keyword: expect(6) means DIALOG and five values, and the
            // message subtracts one on both sides.
            auto expect = [&](std::size_t count) {
                if (tokens.size() != count)
                    throw TemplateError(keyword + " takes " + std::to_string(count - 1) +
                                        " values, not " + std::to_string(tokens.size() - 1));
            };
            if (!haveDialog && keyword != "DIALOG")
                throw TemplateError("the template must begin with DIALOG, not " + quote(tokens[0].text));
            if (keyword == "DIALOG" || keyword == "CAPTION" || keyword == "FONT" || keyword == "STYLE") {
                if (!headers.insert(keyword).second) throw TemplateError("a second " + keyword + " line");
                if (!t.controls.empty()) throw TemplateError(keyword + " after the controls");
            }
            if (keyword == "DIALOG") {
                expect(6);
                t.id = number(tokens[1], "dialog id", 0, 65535);
                if (t.id != resourceId)
                    throw TemplateError("the template says DIALOG " + std::to_string(t.id) +
                                        " but is resource " + std::to_string(resourceId));
                t.x = number(tokens[2], "x", -maxCoordinate, maxCoordinate);
                t.y = number(tokens[3], "y", -maxCoordinate, maxCoordinate);
                t.width = number(tokens[4], "width", 0, maxCoordinate);
                t.height = number(tokens[5], "height", 0, maxCoordinate);
                haveDialog = true;
            } else if (keyword == "CAPTION") {
                expect(2);
                t.caption = text(tokens[1], "the caption");
            } else if (keyword == "FONT") {
                expect(4);
                t.points = number(tokens[1], "font size", 1, 144);
                t.face = text(tokens[2], "the font face");
                t.charset = number(tokens[3], "character set", 0, 255);
            } else if (keyword == "STYLE") {
                t.style = flags(tokens, 1, dialogStyles, "dialog");
                // Create uses the child bit to choose between a parent and an owner, so the two
                // styles can't be combined.
                if ((t.style & afxstyle::popup) && (t.style & afxstyle::child))
                    throw TemplateError("a dialog is either POPUP or CHILD");
            } else if (keyword == "EDIT" || keyword == "BUTTON" || keyword == "CONTROL") {
                if (tokens.size() < 7)
                    throw TemplateError(keyword + " needs an id, x, y, width, height and a text");
                ControlTemplate c;
                c.kind = keyword;
                c.id = number(tokens[1], "control id", 0, 65535);
                if (!ids.insert(c.id).second)
                    throw TemplateError("a second control " + std::to_string(c.id));
                c.x = number(tokens[2], "x", -maxCoordinate, maxCoordinate);
                c.y = number(tokens[3], "y", -maxCoordinate, maxCoordinate);
                c.width = number(tokens[4], "width", 0, maxCoordinate);
                c.height = number(tokens[5], "height", 0, maxCoordinate);
                c.text = text(tokens[6], keyword == "CONTROL" ? "the class id" : "the text");
                const auto& known = keyword == "EDIT" ? editStyles
                                    : keyword == "BUTTON" ? buttonStyles : controlStyles;
                // Style words begin at token 7, after the keyword, id, four coordinates and text.
                // The child bit is added here, so no template word is needed for it.
                c.style = afxstyle::child | flags(tokens, 7, known, keyword == "EDIT" ? "edit" : keyword == "BUTTON" ? "button" : "control");
                if (keyword == "CONTROL") {
                    bool ok = false;
                    c.clsid = GUID::parse(c.text.c_str(), &ok);
                    if (!ok) throw TemplateError("not a class id: " + quote(c.text));
                    c.text.clear();
                }
                t.controls.push_back(std::move(c));
            } else {
                throw TemplateError("unknown line " + quote(tokens[0].text));
            }
        }
        if (!haveDialog) throw TemplateError("no DIALOG line");
    } catch (const TemplateError& e) {
        // The missing DIALOG line is noticed only after the last line, so it gets no line number.
        // The comparison relies on the exact message thrown above: change both together.
        const bool atLine = lineNumber > 0 && !(e.text() == "no DIALOG line");
        throw TemplateError("dialog template " + std::to_string(resourceId) +
                            (atLine ? ", line " + std::to_string(lineNumber) : std::string()) +
                            ": " + e.text());
    }
    return t;
}

// Points into the resource's bytes and owns nothing, so it must not outlive them.
struct InitRecord {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
};

// Starts with the highest byte and shifts down to the first: the bytes 34 12 (hex) give 0x1234.
// The result holds at most four bytes.
std::uint32_t little(const std::uint8_t* p, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// {uint16 control id, uint16 kind, uint32 length, bytes} ..., uint16 0.
std::map<int, InitRecord> parseInitData(const AfxResource* resource, const DialogTemplate& t) {
    std::map<int, InitRecord> records;
    // Initial data is optional. A resource that exists but has null data is different: it counts
    // as size 0 and fails for want of an end mark.
    if (!resource) return records;
    const std::string where = "initial data " + std::to_string(t.id);
    const std::uint8_t* data = resource->data;
    const std::size_t size = data ? resource->size : 0;
    std::size_t pos = 0;
    for (;;) {
        if (pos + 2 > size)
            throw TemplateError(where + ", byte " + std::to_string(pos) + ": no end mark");
        // Id 0 is the end mark, so no record can be addressed to a control with id 0. Bytes after
        // the mark are not looked at.
        const int id = static_cast<int>(little(data + pos, 2));
        if (id == 0) break;
        if (pos + 8 > size)
            throw TemplateError(where + ", byte " + std::to_string(pos) + ": record header cut short");
        const std::uint32_t kind = little(data + pos + 2, 2);
        const std::uint32_t length = little(data + pos + 4, 4);
        if (kind != 1)
            throw TemplateError(where + ", byte " + std::to_string(pos) + ": unknown record kind " +
                                std::to_string(kind));
        // Subtracting from size can't wrap, as the header check has shown that pos + 8 fits,
        // whereas adding length first might. In a 20-byte resource a record at 0 with length 10
        // passes and moves pos to 18, where the end mark just fits.
        if (length > size - pos - 8)
            throw TemplateError(where + ", byte " + std::to_string(pos) + ": record for control " +
                                std::to_string(id) + " runs past the end");
        // Records are accepted only for CONTROL lines, so data naming an EDIT or BUTTON is refused
        // like an unknown id.
        bool isControl = false;
        for (const auto& c : t.controls) isControl = isControl || (c.id == id && c.kind == "CONTROL");
        if (!isControl)
            throw TemplateError(where + ", byte " + std::to_string(pos) + ": no hosted control " +
                                std::to_string(id) + " in the template");
        if (!records.emplace(id, InitRecord{data + pos + 8, length}).second)
            throw TemplateError(where + ", byte " + std::to_string(pos) +
                                ": a second record for control " + std::to_string(id));
        pos += 8 + length;
    }
    return records;
}

// Dialog units to pixels with the template font's base units: 6 x 13 pixels for the
// average character of an 8-point font, scaled by size for others.
struct Units {
    // At 8 points the base is 6 x 13, so a width of 50 gives 75 pixels and a height of 14 gives
    // 22.75, rounded to 23. At 12 points baseX is 9 and a width of 50 gives 112.5, rounded to 113.
    double baseX, baseY;
    int x(int du) const { return static_cast<int>(std::lround(du * baseX / 4.0)); }
    int y(int du) const { return static_cast<int>(std::lround(du * baseY / 8.0)); }
};

}  // namespace

void afx::setTemplateError(const std::string& error) { lastError = error; }
std::string afxdriver::lastTemplateError() { return lastError; }

// ---------------------------------------------------------------- CDialog

CDialog::CDialog() = default;
CDialog::~CDialog() = default;

// Both resources are parsed before any window is made, so a refused template leaves nothing to
// undo. Then come the hidden dialog, its controls in template order, OnInitDialog, the focus,
// showing and the first OnSize. OnInitDialog can therefore rely on every control being there.
bool CDialog::Create(int templateId, CWnd* owner) {
    using namespace afx;
    if (isLive(m_hWnd)) return false;
    DialogTemplate t;
    std::map<int, InitRecord> init;
    try {
        const AfxResource* resource = AfxFindResource("DIALOG", templateId);
        if (!resource) throw TemplateError("no dialog template " + std::to_string(templateId));
        // Null data becomes an empty source, which parseTemplate refuses for having no DIALOG
        // line.
        t = parseTemplate(std::string(reinterpret_cast<const char*>(resource->data),
                                      resource->data ? resource->size : 0),
                          templateId);
        init = parseInitData(AfxFindResource("DLGINIT", templateId), t);
    } catch (const TemplateError& e) {
        setTemplateError(e.text());
        return false;
    }
    setTemplateError(std::string());

    const Units u{6.0 * t.points / 8.0, 13.0 * t.points / 8.0};
    // A dead owner is treated as none. A child dialog receives this window as its parent, any
    // other dialog as its owner.
    HWND ownerWindow = owner && isLive(owner->m_hWnd) ? owner->m_hWnd : nullptr;
    const bool child = (t.style & afxstyle::child) != 0;
    unsigned style = t.style;
    // A template with neither POPUP nor CHILD becomes a popup.
    if (!child) style |= afxstyle::popup;
    // Built hidden; shown at the end if the template asks for it.
    HWND dialog = newWindow("DIALOG", this, child ? ownerWindow : nullptr,
                            child ? nullptr : ownerWindow, t.id, t.caption,
                            style & ~afxstyle::visible, CRect());
    // The frame is asked of the created window, hence the empty rectangle at creation. The final
    // size is the converted client size plus the frame on each side.
    const CRect f = frameOf(dialog);
    const int left = u.x(t.x), top = u.y(t.y);
    dialog->rect = CRect(left, top, left + u.x(t.width) + f.left + f.right,
                         top + u.y(t.height) + f.top + f.bottom);

    for (const ControlTemplate& c : t.controls) {
        const int x = u.x(c.x), y = u.y(c.y);
        // Controls start without a CWnd object; DDX_Control can attach one later.
        HWND control = newWindow(c.kind, nullptr, dialog, nullptr, c.id, c.text, c.style,
                                 CRect(x, y, x + u.x(c.width), y + u.y(c.height)));
        if (c.kind != "CONTROL") continue;
        auto record = init.find(c.id);
        const bool made = record == init.end()
                              ? attachControl(control, c.clsid, nullptr, 0)
                              : attachControl(control, c.clsid, record->second.data,
                                              record->second.size);
        if (!made) {
            // The dialog manager gives up on the whole window, silently.
            setTemplateError("dialog " + std::to_string(t.id) + ": control " +
                             std::to_string(c.id) + " of class " + c.clsid.text() +
                             " could not be created");
            // The object stays the caller's: it hears nothing of the window's end.
            Detach();
            destroyWindow(dialog);
            return false;
        }
    }

    bool setDefaultFocus = true;
    // OnInitDialog is overridable and may end the window, so the dialog is tested again before its
    // children are read.
    deliver(dialog, [&] { setDefaultFocus = OnInitDialog(); });
    if (!isLive(dialog)) return false;
    // True from OnInitDialog asks for the default: focus on the first visible child with a tab
    // stop. False leaves the focus where the override put it.
    if (setDefaultFocus) {
        for (HWND c : dialog->children)
            if ((c->style & afxstyle::tabstop) && c->visible) {
                setFocus(c);
                break;
            }
    }
    if (t.style & afxstyle::visible) ShowWindow(SW_SHOWNORMAL);
    // Controls exist now: one size notification places them as the window's own layout
    // wants before the window is first seen.
    CRect client;
    GetClientRect(&client);
    deliver(dialog, [&] { OnSize(SIZE_RESTORED, client.Width(), client.Height()); });
    // OnSize may also have destroyed the window, so success is reported only if it still lives.
    return isLive(dialog);
}

// Copies the object's values into the controls. An override that skips this call must do the
// exchange itself if the controls are to show those values.
bool CDialog::OnInitDialog() {
    UpdateData(false);
    return true;
}

// A dialog with bound values overrides this with DDX_ calls; the same code serves both directions,
// chosen by m_bSaveAndValidate.
void CDialog::DoDataExchange(CDataExchange*) {}

// False means only that there is no live window. A missing control or a failed binding leaves as a
// CException from the DDX_ functions.
bool CDialog::UpdateData(bool saveAndValidate) {
    if (!afx::isLive(m_hWnd)) return false;
    CDataExchange dx(this, saveAndValidate);
    DoDataExchange(&dx);
    return true;
}

// The values are fetched first, and the window is hidden but not destroyed, so its controls remain
// readable afterwards.
void CDialog::OnOK() {
    if (!UpdateData(true)) return;
    ShowWindow(SW_HIDE);
}

// Hides without an exchange, so the object's values stay as they were before the user's edits.
void CDialog::OnCancel() { ShowWindow(SW_HIDE); }

void CDialog::OnCommand(int id) {
    if (id == IDOK)
        OnOK();
    else if (id == IDCANCEL)
        OnCancel();
    else
        CWnd::OnCommand(id);
}

// ---------------------------------------------------------------- data exchange

namespace {

// Throws instead of returning null, so the DDX_ functions can use the result unchecked.
HWND dialogItem(CDataExchange* dx, int id) {
    HWND item = dx && dx->m_pDlgWnd ? dx->m_pDlgWnd->GetDlgItem(id) : nullptr;
    if (!item) throw CException("The dialog has no control " + std::to_string(id) + ".");
    return item;
}

}  // namespace

// Runs on every exchange in both directions; an object already bound to a live window returns at
// once, which makes the repeats harmless.
void DDX_Control(CDataExchange* dx, int id, CWnd& control) {
    if (afx::isLive(control.m_hWnd)) return;
    HWND item = dialogItem(dx, id);
    if (!control.Attach(item))
        throw CException("Control " + std::to_string(id) + " is bound to another object.");
}

// Saving copies the window's text into value; loading writes the text and tells the back end.
// Loading does not itself raise EN_CHANGE, unlike typed text.
void DDX_Text(CDataExchange* dx, int id, std::string& value) {
    HWND item = dialogItem(dx, id);
    if (dx->m_bSaveAndValidate) {
        value = item->text;
    } else {
        item->text = value;
        afx::backend().windowChanged(item);
    }
}
