/*
 * Reads the text of a MIL program in one forward pass and turns it into structs that own their
 * strings. The Parser holds one current token: a grammar method looks at it, consumes what it
 * recognises through advance(), and leaves the token behind its construct to the caller. Where one
 * token can't tell a type from a name, startsType() peeks at the next character. A fault throws
 * ModelFormatError with the line, so no half-built program gets out. The lookups at the end work
 * on the finished structs.
 */
#include "whisper/MilProgram.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>

namespace tolvane::whisper {

namespace {

struct DataTypeName {
    const char* name;
    MilDataType type;
    int size;
};

// The name, type and size lookups below share this table. A type without a row can't be parsed,
// prints as "?" and has size 0. Spellings must match exactly, case included.
constexpr DataTypeName kDataTypes[] = {
    { "fp16", MilDataType::fp16, 2 },   { "fp32", MilDataType::fp32, 4 },
    { "fp64", MilDataType::fp64, 8 },   { "int8", MilDataType::int8, 1 },
    { "uint8", MilDataType::uint8, 1 }, { "int16", MilDataType::int16, 2 },
    { "uint16", MilDataType::uint16, 2 }, { "int32", MilDataType::int32, 4 },
    { "uint32", MilDataType::uint32, 4 }, { "int64", MilDataType::int64, 8 },
    { "uint64", MilDataType::uint64, 8 }, { "bool", MilDataType::boolean, 0 },
    { "string", MilDataType::string, 0 },
};

// Real programs nest three deep at most; the cap keeps hostile input off the stack.
constexpr int kMaxDepth = 32;
// 2^32 per dimension is exact as a double, which is how dimensions are read. 2^40 per tensor keeps
// element counts, and byte sizes at 8 bytes each (2^43), well inside int64_t.
constexpr int64_t kMaxDimension = int64_t(1) << 32;
constexpr int64_t kMaxElements = int64_t(1) << 40;

enum class Tok { ident, number, string, punct, arrow, end };

// A literal number, decimal or hexadecimal ("0x1.bccp-2"), read the same under every locale:
// strtod follows LC_NUMERIC and stops at the point under a comma-decimal one.
std::optional<double> numberOf(std::string_view s)
{
    // The sign goes first because from_chars takes no '+' and no "0x" prefix, which the sign would
    // hide. "-0x1.8p1" is cut down to "1.8p1", reads as 3 and comes back as -3.
    bool negative = false;
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    auto format = std::chars_format::general;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        format = std::chars_format::hex;
        // from_chars also reads "inf" and "nan" in its hex format, so "0xinf" would pass without
        // this check. The size test above leaves at least one character for front().
        if (!std::isxdigit(static_cast<unsigned char>(s.front())) && s.front() != '.')
            return std::nullopt;
    }
    // from_chars takes a minus of its own; the sign was read above.
    if (s.empty() || s.front() == '-')
        return std::nullopt;
    double v = 0;
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), v, format);
    // The whole text must be used up: the lexer takes "12abc" as one number token and it is
    // refused here, as is a value beyond double's range such as 1e999.
    if (error != std::errc() || end != s.data() + s.size())
        return std::nullopt;
    return negative ? -v : v;
}

// text is a view of the source, quotes included for a string; value is filled for strings alone.
struct Token {
    Tok kind = Tok::end;
    std::string_view text;
    std::string value; // decoded string literal
    int line = 1;
};

class Parser {
public:
    // Reads the first token, so the grammar methods can rely on m_tok from the start. The text is
    // viewed, not copied, and must outlive the Parser.
    explicit Parser(std::string_view text) : m_text(text) { advance(); }

    MilProgram program()
    {
        MilProgram result;
        expectIdent("program");
        expectPunct('(');
        if (m_tok.kind != Tok::number)
            fail("expected the program version");
        result.version = std::string(m_tok.text);
        advance();
        expectPunct(')');
        if (isPunct('['))
            attributes(); // build information: not needed
        expectPunct('{');
        // An unclosed brace can't keep this loop running: at the end of the text function() fails
        // on the missing func keyword.
        while (!isPunct('}'))
            result.functions.push_back(function());
        advance();
        if (m_tok.kind != Tok::end)
            fail("text after the end of the program");
        if (result.functions.empty())
            fail("the program has no function");
        return result;
    }

private:
    [[noreturn]] void fail(const std::string& what) const
    {
        // Names the line of the current token, the one that did not fit. m_depth is not wound
        // back, as the exception ends the parse.
        throw ModelFormatError("line " + std::to_string(m_tok.line) + ": " + what);
    }

    bool isPunct(char c) const { return m_tok.kind == Tok::punct && m_tok.text[0] == c; }
    bool isIdent(std::string_view s) const { return m_tok.kind == Tok::ident && m_tok.text == s; }

    void expectPunct(char c)
    {
        if (!isPunct(c))
            fail(std::string("expected '") + c + "'" + found());
        advance();
    }

    void expectIdent(std::string_view s)
    {
        if (!isIdent(s))
            fail("expected '" + std::string(s) + "'" + found());
        advance();
    }

    std::string identifier()
    {
        if (m_tok.kind != Tok::ident)
            fail("expected a name" + found());
        std::string s(m_tok.text);
        advance();
        return s;
    }

    std::string found() const
    {
        if (m_tok.kind == Tok::end)
            return " at the end of the text";
        std::string_view t = m_tok.text.substr(0, 40);
        return " near '" + std::string(t) + "'";
    }

    // Called by argument(), type() and literalInto(), through which the grammar recurses. They
    // share one counter, so lists inside tuples count towards the same limit.
    void enter()
    {
        if (++m_depth > kMaxDepth)
            fail("nested too deeply");
    }
    void leave() { --m_depth; }

    // Reads func name<opset>(inputs) { statements } -> (outputs); where the opset is optional.
    // Whether the output names exist is not checked here; ModelBundle::index() does that for main.
    MilFunction function()
    {
        MilFunction f;
        expectIdent("func");
        f.name = identifier();
        if (isPunct('<')) {
            advance();
            f.opset = identifier();
            expectPunct('>');
        }
        expectPunct('(');
        if (!isPunct(')')) {
            for (;;) {
                MilNamedValue v;
                v.type = type();
                v.name = identifier();
                f.inputs.push_back(std::move(v));
                if (!isPunct(','))
                    break;
                advance();
            }
        }
        expectPunct(')');
        expectPunct('{');
        while (!isPunct('}'))
            f.operations.push_back(statement());
        advance();
        if (m_tok.kind != Tok::arrow)
            fail("expected '->' after the function body" + found());
        advance();
        expectPunct('(');
        if (!isPunct(')')) {
            for (;;) {
                f.outputs.push_back(identifier());
                if (!isPunct(','))
                    break;
                advance();
            }
        }
        expectPunct(')');
        expectPunct(';');
        return f;
    }

    // Reads a statement such as tensor<fp16, [4]> y = relu(x = a)[name = string("r")]; The output
    // loop runs at least once, so a parsed operation has an output, which
    // ModelBundle::checkWeights() relies on.
    MilOperation statement()
    {
        MilOperation op;
        // Taken before type() moves on, so that later errors name the line where the statement
        // starts.
        op.line = m_tok.line;
        for (;;) {
            MilNamedValue v;
            v.type = type();
            v.name = identifier();
            op.outputs.push_back(std::move(v));
            if (!isPunct(','))
                break;
            advance();
        }
        expectPunct('=');
        op.type = identifier();
        expectPunct('(');
        op.inputs = keywordArguments(')');
        expectPunct(')');
        if (isPunct('['))
            op.attributes = attributes();
        expectPunct(';');
        return op;
    }

    std::vector<std::pair<std::string, MilArgument>> attributes()
    {
        expectPunct('[');
        auto result = keywordArguments(']');
        expectPunct(']');
        return result;
    }

    // Reads key = argument pairs up to close, which is left for the caller to consume. Order and
    // duplicate keys are kept; input() and attribute() find the first match.
    std::vector<std::pair<std::string, MilArgument>> keywordArguments(char close)
    {
        std::vector<std::pair<std::string, MilArgument>> result;
        if (isPunct(close))
            return result;
        for (;;) {
            std::string key = identifier();
            expectPunct('=');
            result.emplace_back(std::move(key), argument());
            if (!isPunct(','))
                break;
            advance();
        }
        return result;
    }

    // Tells string("a") from a value that happens to be called string: a type name counts only
    // when the '<' or '(' of a type follows.
    bool startsType()
    {
        if (m_tok.kind != Tok::ident)
            return false;
        if (m_tok.text == "tensor" || m_tok.text == "dict" || m_tok.text == "list")
            return peekPunct('<');
        return milDataTypeFromName(m_tok.text).has_value() && peekPunct('(');
    }

    MilArgument argument()
    {
        enter();
        MilArgument a;
        if (isPunct('(')) {
            a.kind = MilArgument::Kind::tuple;
            advance();
            if (!isPunct(')')) {
                for (;;) {
                    a.items.push_back(argument());
                    if (!isPunct(','))
                        break;
                    advance();
                }
            }
            expectPunct(')');
        } else if (startsType()) {
            // Tested before the plain name below, since type names are identifiers too.
            a.kind = MilArgument::Kind::constant;
            a.constant = constant();
        } else if (m_tok.kind == Tok::ident) {
            a.kind = MilArgument::Kind::name;
            a.name = identifier();
        } else {
            // A bare literal (number, string, list) without a type.
            a.kind = MilArgument::Kind::constant;
            a.constant.value = literal();
            a.constant.type.dataType = a.constant.value.strings.empty() ? MilDataType::fp32 : MilDataType::string;
            // An untyped list gets its flattened length as shape: [1, 2, 3] gives { 3 }, [[1, 2],
            // [3, 4]] gives { 4 } and [] gives { 0 }. A single value keeps the empty shape, whose
            // count is 1.
            if (a.constant.value.isList)
                a.constant.type.shape = { int64_t(a.constant.value.numbers.size() + a.constant.value.strings.size()) };
        }
        leave();
        return a;
    }

    // Inline values are counted against the type here. For a blob only the path and offset are
    // kept; comparing them with the weight file is left to ModelBundle::checkWeights().
    MilConstant constant()
    {
        MilConstant c;
        // Must be read before type() consumes the word, because the MilType returned for a dict or
        // list looks like a plain string.
        bool isDict = isIdent("dict") || isIdent("list");
        c.type = type();
        expectPunct('(');
        if (isIdent("BLOBFILE")) {
            advance();
            expectPunct('(');
            MilBlobRef blob;
            bool havePath = false, haveOffset = false;
            // The arguments may come in either order, typed or bare: offset = uint64(64) and
            // offset = 64 both arrive as a constant holding one number.
            for (auto& [key, arg] : keywordArguments(')')) {
                if (arg.kind != MilArgument::Kind::constant)
                    fail("BLOBFILE takes literal arguments");
                if (key == "path" && arg.constant.value.strings.size() == 1) {
                    blob.path = arg.constant.value.strings[0];
                    havePath = true;
                } else if (key == "offset" && arg.constant.value.numbers.size() == 1 && !arg.constant.value.isList) {
                    double off = arg.constant.value.numbers[0];
                    // The offset was parsed as a double, which holds whole numbers exactly up to
                    // 2^53, about 9.007e15, so below 9.0e15 the cast loses nothing. The negated
                    // test also refuses nan, for which both comparisons are false.
                    if (!(off >= 0 && off < 9.0e15) || off != std::floor(off))
                        fail("bad BLOBFILE offset");
                    blob.offset = uint64_t(off);
                    haveOffset = true;
                } else {
                    fail("unexpected BLOBFILE argument '" + key + "'");
                }
            }
            expectPunct(')');
            if (!havePath || !haveOffset)
                fail("BLOBFILE needs a path and an offset");
            c.value.blob = std::move(blob);
        } else {
            c.value = literal();
            // A dict or list type carries no element count to compare with, so its literal is
            // taken as it is.
            if (isDict) {
                c.value.isDictionary = true;
            } else {
                // The values must be of the type's sort and match its count: tensor<fp32, [2,
                // 2]>([[1, 2], [3, 4]]) gives 4 numbers for 4 elements. The nesting is not
                // compared, so [1, 2, 3, 4] passes too.
                const bool textual = c.type.dataType == MilDataType::string;
                const size_t count = textual ? c.value.strings.size() : c.value.numbers.size();
                const size_t other = textual ? c.value.numbers.size() : c.value.strings.size();
                if (other != 0 || int64_t(count) != c.type.elementCount())
                    fail("literal does not match its type " + std::string(milDataTypeName(c.type.dataType)) + " of "
                         + std::to_string(c.type.elementCount()) + " elements");
            }
        }
        expectPunct(')');
        return c;
    }

    MilType type()
    {
        enter();
        MilType t;
        if (isIdent("tensor")) {
            advance();
            expectPunct('<');
            t.dataType = dataType();
            t.isTensor = true;
            expectPunct(',');
            expectPunct('[');
            int64_t elements = 1;
            if (!isPunct(']')) {
                for (;;) {
                    if (m_tok.kind != Tok::number)
                        fail("expected a dimension" + found());
                    double d = number();
                    if (!(d >= 0 && d <= double(kMaxDimension)) || d != std::floor(d))
                        fail("bad dimension");
                    t.shape.push_back(int64_t(d));
                    // Dividing keeps the product itself from overflowing: after 2^32, a dimension
                    // of 2^9 fails because 2^32 > 2^40 / 2^9 = 2^31. A zero can't be a divisor and
                    // makes the product 0. MilType::elementCount() multiplies in the same order
                    // and depends on this check.
                    if (t.shape.back() > 0 && elements > kMaxElements / t.shape.back())
                        fail("tensor too large");
                    elements *= t.shape.back();
                    if (t.shape.size() > 16)
                        fail("too many dimensions");
                    if (!isPunct(','))
                        break;
                    advance();
                }
            }
            expectPunct(']');
            expectPunct('>');
        } else if (isIdent("dict") || isIdent("list")) {
            // Only the build information uses these; keep them as opaque strings.
            advance();
            expectPunct('<');
            type();
            while (isPunct(',')) {
                advance();
                if (m_tok.kind == Tok::number)
                    advance();
                else
                    type();
            }
            expectPunct('>');
            t.dataType = MilDataType::string;
        } else {
            t.dataType = dataType();
        }
        leave();
        return t;
    }

    MilDataType dataType()
    {
        if (m_tok.kind != Tok::ident)
            fail("expected a data type" + found());
        auto dt = milDataTypeFromName(m_tok.text);
        if (!dt)
            fail("unknown data type '" + std::string(m_tok.text.substr(0, 40)) + "'");
        advance();
        return *dt;
    }

    MilLiteral literal()
    {
        MilLiteral lit;
        literalInto(lit);
        return lit;
    }

    // Appends to lit, so nested lists flatten in reading order: [[1, 2], [3]] ends as the numbers
    // 1, 2, 3 with isList set. Numbers and strings go to separate vectors, so their order among
    // each other is lost.
    void literalInto(MilLiteral& lit)
    {
        enter();
        if (isPunct('[') || isPunct('{')) {
            const char close = isPunct('[') ? ']' : '}';
            lit.isList = true;
            advance();
            if (!isPunct(close)) {
                for (;;) {
                    literalInto(lit);
                    if (!isPunct(','))
                        break;
                    advance();
                }
            }
            expectPunct(close);
        } else if (m_tok.kind == Tok::number) {
            lit.numbers.push_back(number());
        } else if (m_tok.kind == Tok::string) {
            // Moved out before advance(), which replaces m_tok.
            lit.strings.push_back(std::move(m_tok.value));
            advance();
        } else if (isIdent("true") || isIdent("false")) {
            lit.numbers.push_back(m_tok.text == "true" ? 1 : 0);
            advance();
        } else if (isIdent("inf") || isIdent("nan")) {
            lit.numbers.push_back(m_tok.text == "inf" ? INFINITY : NAN);
            advance();
        } else {
            fail("expected a literal" + found());
        }
        leave();
    }

    double number()
    {
        const std::optional<double> v = numberOf(m_tok.text);
        if (!v)
            fail("bad number '" + std::string(m_tok.text.substr(0, 40)) + "'");
        advance();
        return *v;
    }

    // --- lexer
    bool peekPunct(char c)
    {
        // m_pos already stands behind the current token. Nothing is consumed and m_line stays as
        // it is, since advance() will count the skipped line breaks itself.
        size_t p = skipSpace(m_pos);
        return p < m_text.size() && m_text[p] == c;
    }

    size_t skipSpace(size_t p) const
    {
        while (p < m_text.size()) {
            char c = m_text[p];
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
                ++p;
            else
                break;
        }
        return p;
    }

    static bool identStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
    static bool identChar(char c) { return identStart(c) || (c >= '0' && c <= '9') || c == '.'; }
    static bool digit(char c) { return c >= '0' && c <= '9'; }

    // Replaces m_tok with the next token. At the end of the text it yields the end token, however
    // often it is called.
    void advance()
    {
        while (m_pos < m_text.size()) {
            char c = m_text[m_pos];
            if (c == '\n')
                ++m_line;
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
                ++m_pos;
            else
                break;
        }
        m_tok = Token();
        m_tok.line = m_line;
        if (m_pos >= m_text.size())
            return;
        const size_t start = m_pos;
        const char c = m_text[m_pos];
        auto at = [&](size_t i) { return i < m_text.size() ? m_text[i] : '\0'; };
        // The number branch comes before the one for "->" but wants a digit, a point or "inf"
        // after the '-', so an arrow falls through it.
        if (identStart(c)) {
            while (m_pos < m_text.size() && identChar(m_text[m_pos]))
                ++m_pos;
            m_tok.kind = Tok::ident;
        } else if (digit(c) || ((c == '-' || c == '+' || c == '.') && (digit(at(m_pos + 1)) || at(m_pos + 1) == '.'))
                   || (c == '-' && m_text.substr(m_pos + 1, 3) == "inf")) {
            if (c == '-' && at(m_pos + 1) == 'i') {
                m_pos += 4;
            } else {
                // In a hexadecimal number 'e' is a digit and 'p' marks the exponent, so this
                // decides whether a sign belongs to the token: "1e-5" and "0x1p-2" are one token
                // each, while the '-' in "0x1e-5" ends the number.
                bool hex = false;
                ++m_pos;
                if (at(m_pos - 1) == '0' && (at(m_pos) == 'x' || at(m_pos) == 'X'))
                    hex = true;
                else if ((c == '-' || c == '+') && at(m_pos) == '0' && (at(m_pos + 1) == 'x' || at(m_pos + 1) == 'X'))
                    hex = true;
                while (m_pos < m_text.size()) {
                    char d = m_text[m_pos];
                    char prev = m_text[m_pos - 1];
                    bool expSign = (d == '-' || d == '+')
                        && (prev == 'p' || prev == 'P' || (!hex && (prev == 'e' || prev == 'E')));
                    if (std::isalnum(static_cast<unsigned char>(d)) || d == '.' || expSign)
                        ++m_pos;
                    else
                        break;
                }
            }
            m_tok.kind = Tok::number;
        } else if (c == '"') {
            ++m_pos;
            std::string value;
            for (;;) {
                if (m_pos >= m_text.size())
                    throw ModelFormatError("line " + std::to_string(m_line) + ": unterminated string");
                char d = m_text[m_pos++];
                if (d == '"')
                    break;
                if (d == '\n')
                    throw ModelFormatError("line " + std::to_string(m_line) + ": line break in a string");
                if (d == '\\') {
                    if (m_pos >= m_text.size())
                        throw ModelFormatError("line " + std::to_string(m_line) + ": unterminated string");
                    char e = m_text[m_pos++];
                    // Only n and t have a meaning of their own; another character after a
                    // backslash stands for itself, which covers the quote and the backslash.
                    value.push_back(e == 'n' ? '\n' : e == 't' ? '\t' : e);
                } else {
                    value.push_back(d);
                }
            }
            m_tok.kind = Tok::string;
            m_tok.value = std::move(value);
        } else if (c == '-' && at(m_pos + 1) == '>') {
            m_pos += 2;
            m_tok.kind = Tok::arrow;
        } else if (std::strchr("()[]{}<>,=;", c) != nullptr) {
            ++m_pos;
            m_tok.kind = Tok::punct;
        } else {
            throw ModelFormatError("line " + std::to_string(m_line) + ": unexpected character '"
                                   + (static_cast<unsigned char>(c) >= 32 && static_cast<unsigned char>(c) < 127
                                          ? std::string(1, c)
                                          : "\\x" + std::to_string(static_cast<unsigned char>(c)))
                                   + "'");
        }
        m_tok.text = m_text.substr(start, m_pos - start);
    }

    std::string_view m_text;
    // The first character after the current token.
    size_t m_pos = 0;
    int m_line = 1;
    int m_depth = 0;
    Token m_tok;
};

// Goes down into tuples, so blobs come out in the order written. valueName is passed on unchanged:
// a blob inside a tuple counts for the operation's value.
void collectBlobs(const MilArgument& arg, const std::string& valueName, std::vector<MilBlobUse>& out)
{
    if (arg.kind == MilArgument::Kind::constant && arg.constant.value.blob) {
        MilBlobUse use;
        use.offset = arg.constant.value.blob->offset;
        use.dataType = arg.constant.type.dataType;
        use.elementCount = arg.constant.type.elementCount();
        use.shape = arg.constant.type.shape;
        use.valueName = valueName;
        out.push_back(std::move(use));
    }
    for (const auto& item : arg.items)
        collectBlobs(item, valueName, out);
}

} // namespace

std::optional<MilDataType> milDataTypeFromName(std::string_view name)
{
    for (const auto& d : kDataTypes)
        if (name == d.name)
            return d.type;
    return std::nullopt;
}

const char* milDataTypeName(MilDataType type)
{
    for (const auto& d : kDataTypes)
        if (d.type == type)
            return d.name;
    return "?";
}

int milDataTypeSize(MilDataType type)
{
    for (const auto& d : kDataTypes)
        if (d.type == type)
            return d.size;
    return 0;
}

// [1, 80, 3000] gives 240000, and a 0 among the dimensions gives 0.
int64_t MilType::elementCount() const
{
    int64_t n = 1;
    for (int64_t d : shape)
        n *= d; // bounded by the parser
    return n;
}

// The first match wins, as in attribute(); null means the key was not given. The pointer goes into
// the operation's own vector and is valid only as long as that is unchanged.
const MilArgument* MilOperation::input(std::string_view key) const
{
    for (const auto& [k, v] : inputs)
        if (k == key)
            return &v;
    return nullptr;
}

const MilArgument* MilOperation::attribute(std::string_view key) const
{
    for (const auto& [k, v] : attributes)
        if (k == key)
            return &v;
    return nullptr;
}

const MilFunction* MilProgram::function(std::string_view name) const
{
    for (const auto& f : functions)
        if (f.name == name)
            return &f;
    return nullptr;
}

std::vector<MilBlobUse> MilProgram::blobUses() const
{
    std::vector<MilBlobUse> result;
    for (const auto& f : functions)
        for (const auto& op : f.operations) {
            // The conditional yields a copy whichever side is taken, and the const reference keeps
            // it alive through the body. Of several outputs only the first is recorded.
            const std::string& name = op.outputs.empty() ? std::string() : op.outputs.front().name;
            for (const auto& [k, v] : op.inputs)
                collectBlobs(v, name, result);
            for (const auto& [k, v] : op.attributes)
                collectBlobs(v, name, result);
        }
    return result;
}

// The result copies what it needs, so the text may go once this returns.
MilProgram parseMilProgram(std::string_view text)
{
    return Parser(text).program();
}

} // namespace tolvane::whisper
