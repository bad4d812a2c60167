/*
 * Turns the cross-attention of decoded tokens into start and end times for words. alignWords
 * drives it: it checks the input's shape, averages the heads into one token-by-frame matrix,
 * negates that into a cost and has dynamicTimeWarp trace a path through it. The frame where the
 * path enters a token's row is that token's start, and splitWords tells which tokens make up a
 * word. Token indexes tie the two halves together, so rows and pieces must keep the order of the
 * input tokens.
 */
#include "whisper/WordTimings.h"

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tolvane::whisper {

namespace {

// True unless the bytes end inside a multi-byte UTF-8 character that later bytes could finish.
// Invalid bytes count as finished: they decode to replacement characters rather than swallowing
// the tokens after them.
bool endsOnCharacter(const QByteArray& bytes)
{
    const int n = int(bytes.size());
    int continuation = 0;
    int i = n - 1;
    // Walks back over at most three continuation bytes, the most a UTF-8 character has, to reach
    // its lead byte.
    while (i >= 0 && continuation < 3 && (uchar(bytes[i]) & 0xC0) == 0x80) {
        ++continuation;
        --i;
    }
    // Empty input, or nothing but continuation bytes: there is no lead byte that later bytes could
    // complete.
    if (i < 0)
        return true;
    const uchar lead = uchar(bytes[i]);
    int expected = 1;
    if ((lead & 0xE0) == 0xC0)
        expected = 2;
    else if ((lead & 0xF0) == 0xE0)
        expected = 3;
    else if ((lead & 0xF8) == 0xF0)
        expected = 4;
    // For E2 82 the lead asks for three bytes and two are there, so the character is still open; a
    // further AC would close it.
    return continuation + 1 >= expected;
}

// Pieces of consecutive tokens that decode to whole characters.
std::vector<WordTokens> characterPieces(const std::vector<TextToken>& tokens)
{
    std::vector<WordTokens> pieces;
    QByteArray pending;
    int first = 0;
    for (int i = 0; i < int(tokens.size()); ++i) {
        pending += tokens[size_t(i)].bytes;
        // The last token closes its piece even in the middle of a character, so no token is left
        // out of the pieces.
        if (endsOnCharacter(pending) || i + 1 == int(tokens.size())) {
            const int count = i + 1 - first;
            // Both token ranges start out equal. The first pair may later grow by merged
            // punctuation, while the timed pair stays with the word's own tokens.
            pieces.push_back({ QString::fromUtf8(pending), first, count, first, count });
            pending.clear();
            first = i + 1;
        }
    }
    return pieces;
}

bool allOf(const QString& text, const QString& marks)
{
    // std::all_of is true for an empty range, so without the first test an empty text would pass
    // as punctuation.
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [&](QChar c) { return marks.contains(c); });
}

const QString kLeadingMarks = QStringLiteral("\"'“¿([{-");
const QString kTrailingMarks = QStringLiteral("\"'.。,，!！?？:：”)]}、");
const QString kAsciiPunctuation = QStringLiteral("!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~");

void absorbInto(WordTokens& into, WordTokens& from, bool before)
{
    // The timed range of the receiving word is left alone on purpose: its times come from its own
    // tokens, while the absorbed marks still count in its text, token range and probability. The
    // source is emptied rather than erased, so indexes stay valid until dropEmpty runs.
    into.text = before ? from.text + into.text : into.text + from.text;
    if (before)
        into.firstToken = from.firstToken;
    into.tokenCount += from.tokenCount;
    from.text.clear();
    from.tokenCount = 0;
}

void dropEmpty(std::vector<WordTokens>& words)
{
    std::erase_if(words, [](const WordTokens& w) { return w.text.isEmpty(); });
}

// Opening marks (and a lone space) join the word after them, closing marks the word before.
void mergePunctuation(std::vector<WordTokens>& words, bool spaceless)
{
    // Runs from right to left with j on the receiving word, so a run of opening marks gathers on
    // one word in its written order: " (" before "yes" gives " (yes". In spaced languages a mark
    // must itself begin with a space to count as opening.
    for (int i = int(words.size()) - 2, j = int(words.size()) - 1; i >= 0; --i) {
        WordTokens& previous = words[size_t(i)];
        const QString mark = previous.text.trimmed();
        if ((spaceless || previous.text.startsWith(' ')) && (mark.isEmpty() || allOf(mark, kLeadingMarks)))
            absorbInto(words[size_t(j)], previous, true);
        else
            j = i;
    }
    // Emptied entries have to go before the second pass, which would otherwise take one for the
    // word before a closing mark.
    dropEmpty(words);
    // Runs from left to right, and i stays put while marks are absorbed, so both marks in "yes",
    // "!", ")" end up on "yes".
    for (size_t i = 0, j = 1; j < words.size(); ++j) {
        WordTokens& previous = words[i];
        if (!previous.text.endsWith(' ') && allOf(words[j].text, kTrailingMarks))
            absorbInto(previous, words[j], false);
        else
            i = j;
    }
    dropEmpty(words);
}

// Per head: each row renormalised over the real audio frames (as if the softmax had seen only
// those), then z-scored over the tokens frame by frame and median-filtered along the frames;
// the heads are then averaged. Answers [rows × frames].
std::vector<float> alignmentMatrix(const WordTimingInput& input, int rows, int frames)
{
    std::vector<float> mean(size_t(rows) * frames, 0.0f);
    std::vector<float> head(size_t(rows) * frames);
    for (int h = 0; h < input.heads; ++h) {
        for (int r = 0; r < rows; ++r) {
            // A row holds the heads one after another, each kAudioFrames wide, whatever the number
            // of real frames.
            const float* source = input.alignment[size_t(r)].data() + size_t(h) * kAudioFrames;
            double sum = 0;
            for (int f = 0; f < frames; ++f)
                sum += source[f];
            // Weights of 0.1 and 0.3 over the real frames become 0.25 and 0.75; a row with no
            // weight there stays zero instead of dividing by zero.
            const float scale = sum > 0 ? float(1.0 / sum) : 0.0f;
            for (int f = 0; f < frames; ++f)
                head[size_t(r) * frames + f] = source[f] * scale;
        }
        // Row by row, so the passes run along memory.
        std::vector<double> m(size_t(frames), 0.0), squares(size_t(frames), 0.0);
        for (int r = 0; r < rows; ++r)
            for (int f = 0; f < frames; ++f)
                m[size_t(f)] += head[size_t(r) * frames + f];
        for (double& v : m)
            v /= rows;
        for (int r = 0; r < rows; ++r)
            for (int f = 0; f < frames; ++f) {
                const double d = head[size_t(r) * frames + f] - m[size_t(f)];
                squares[size_t(f)] += d * d;
            }
        std::vector<float> inverse(static_cast<size_t>(frames));
        for (int f = 0; f < frames; ++f) {
            const double deviation = std::sqrt(squares[size_t(f)] / rows);
            // A frame where all tokens have the same weight says nothing about which one is
            // spoken. Its factor of zero flattens it and avoids a division by nearly zero. With
            // two rows of 0.25 and 0.75 the deviation is 0.25, which gives -1 and 1.
            inverse[size_t(f)] = deviation > 1e-12 ? float(1.0 / deviation) : 0.0f;
        }
        for (int r = 0; r < rows; ++r)
            for (int f = 0; f < frames; ++f) {
                float& v = head[size_t(r) * frames + f];
                v = float(v - m[size_t(f)]) * inverse[size_t(f)];
            }
        const std::vector<float> smoothed = medianFilterRows(head, rows, frames, kMedianFilterWidth);
        for (size_t i = 0; i < mean.size(); ++i)
            mean[i] += smoothed[i] / float(input.heads);
    }
    return mean;
}

// The median of seven values by a fixed sorting network (the filter's hot path).
float medianOf7(const float* in)
{
    float v[7];
    std::copy(in, in + 7, v);
    // Leaves the smaller value at i and the larger at j. The pairs below depend on the swaps
    // before them, so their order cannot be changed freely; at the end the middle element is the
    // median.
    auto order = [&v](int i, int j) {
        const float low = std::min(v[i], v[j]);
        v[j] = std::max(v[i], v[j]);
        v[i] = low;
    };
    order(0, 6); order(2, 3); order(4, 5);
    order(0, 2); order(1, 4); order(3, 6);
    order(0, 1); order(2, 5); order(3, 4);
    order(1, 2); order(4, 6);
    order(2, 3); order(4, 5);
    order(1, 2); order(3, 4); order(5, 6);
    return v[3];
}

} // namespace

bool isSpacelessLanguage(const QString& code)
{
    // The match is exact, case included, so a code must arrive in lower case.
    static const QStringList spaceless { "zh", "ja", "th", "lo", "my", "yue" };
    return spaceless.contains(code);
}

std::vector<float> medianFilterRows(const std::vector<float>& matrix, int rows, int columns, int width)
{
    const int half = width / 2;
    // The reflection reads up to row[half], so a row needs at least half + 1 columns; shorter ones
    // come back unfiltered.
    if (half <= 0 || columns <= half)
        return matrix;
    std::vector<float> out(matrix.size());
    std::vector<float> window(size_t(2 * half + 1));
    std::vector<float> padded(size_t(columns + 2 * half));
    for (int r = 0; r < rows; ++r) {
        const float* row = matrix.data() + size_t(r) * columns;
        // Reflect without repeating the edge: [c b | a b c … x y z | y x].
        std::copy(row, row + columns, padded.begin() + half);
        // With half = 3 and a row a b c d e, the left side becomes d c b and the right side d c b.
        for (int k = 1; k <= half; ++k) {
            padded[size_t(half - k)] = row[k];
            padded[size_t(half + columns - 1 + k)] = row[columns - 1 - k];
        }
        float* target = out.data() + size_t(r) * columns;
        // The window for column c starts at padded[c], because the padding has moved column c to
        // padded[c + half].
        if (width == 7) {
            for (int c = 0; c < columns; ++c)
                target[c] = medianOf7(padded.data() + c);
            continue;
        }
        for (int c = 0; c < columns; ++c) {
            std::copy(padded.begin() + c, padded.begin() + c + 2 * half + 1, window.begin());
            // Only the middle element has to be in its sorted place, which is cheaper than a full
            // sort.
            std::nth_element(window.begin(), window.begin() + half, window.end());
            target[c] = window[size_t(half)];
        }
    }
    return out;
}

std::vector<std::pair<int, int>> dynamicTimeWarp(const std::vector<float>& cost, int rows, int columns)
{
    if (rows <= 0 || columns <= 0)
        return {};
    const float inf = std::numeric_limits<float>::infinity();
    const size_t stride = size_t(columns) + 1;
    // Row 0 and column 0 are a border around the cost matrix. All of it is infinite but the
    // corner, so a path can only start at the first token and first frame.
    std::vector<float> total((size_t(rows) + 1) * stride, inf);
    // 0: diagonal, 1: from the row above (same frame), 2: from the frame before (same row).
    std::vector<unsigned char> trace((size_t(rows) + 1) * stride, 2);
    total[0] = 0;
    for (int i = 1; i <= rows; ++i)
        for (int j = 1; j <= columns; ++j) {
            const float c0 = total[size_t(i - 1) * stride + size_t(j - 1)];
            const float c1 = total[size_t(i - 1) * stride + size_t(j)];
            const float c2 = total[size_t(i) * stride + size_t(j - 1)];
            float best;
            unsigned char step;
            if (c0 < c1 && c0 < c2) {
                best = c0;
                step = 0;
            } else if (c1 < c0 && c1 < c2) {
                best = c1;
                step = 1;
            } else {
                best = c2;
                step = 2;
            }
            total[size_t(i) * stride + size_t(j)] = cost[size_t(i - 1) * columns + size_t(j - 1)] + best;
            trace[size_t(i) * stride + size_t(j)] = step;
        }
    // On the border the walk back can only go up along column 0 or left along row 0, so it ends at
    // the corner.
    for (int i = 1; i <= rows; ++i)
        trace[size_t(i) * stride] = 1;
    for (size_t j = 0; j <= size_t(columns); ++j)
        trace[j] = 2;

    std::vector<std::pair<int, int>> path;
    int i = rows, j = columns;
    while (i > 0 || j > 0) {
        // The table counts from 1 because of its border, the path from 0. The walk runs from the
        // last cell to the first, hence the reversal afterwards.
        path.emplace_back(i - 1, j - 1);
        switch (trace[size_t(i) * stride + size_t(j)]) {
        case 0: --i; --j; break;
        case 1: --i; break;
        default: --j; break;
        }
    }
    std::reverse(path.begin(), path.end());
    return path;
}

std::vector<WordTokens> splitWords(const std::vector<TextToken>& tokens, bool spaceless)
{
    std::vector<WordTokens> pieces = characterPieces(tokens);
    std::vector<WordTokens> words;
    if (spaceless) {
        words = std::move(pieces);
    } else {
        for (WordTokens& piece : pieces) {
            // A piece such as "'t" holds a letter and joins " don", while a bare "," starts an
            // entry of its own, which mergePunctuation can attach without touching the timed
            // range.
            const bool startsWord = words.empty() || piece.text.startsWith(' ')
                || allOf(piece.text.trimmed(), kAsciiPunctuation);
            if (startsWord) {
                words.push_back(std::move(piece));
            } else {
                WordTokens& last = words.back();
                last.text += piece.text;
                last.tokenCount += piece.tokenCount;
                last.timedTokenCount += piece.tokenCount;
            }
        }
    }
    mergePunctuation(words, spaceless);
    return words;
}

std::vector<AlignedWord> alignWords(const WordTimingInput& input)
{
    const int tokenCount = int(input.tokens.size());
    if (tokenCount == 0 || input.heads <= 0 || input.alignment.empty())
        return {};
    // alignmentMatrix reads the rows through raw pointers, so every row must have exactly this
    // size.
    const bool fits = int(input.alignment.size()) >= tokenCount
        && std::all_of(input.alignment.begin(), input.alignment.end(),
                       [&](const auto& row) { return row.size() == size_t(input.heads) * kAudioFrames; });
    if (!fits)
        throw WhisperEngineError(QStringLiteral("The word alignment does not match the decoded tokens."));

    // The rows of the text tokens and, when present, the row that ended the text.
    const int rows = std::min(int(input.alignment.size()), tokenCount + 1);
    // At least one frame keeps the matrix from being empty, and the upper limit keeps reads inside
    // one head's block.
    const int frames = std::clamp(input.audioFrames, 1, kAudioFrames);
    std::vector<float> cost = alignmentMatrix(input, rows, frames);
    // The path looks for low cost, so strong attention has to become a low value.
    for (float& v : cost)
        v = -v;
    const auto path = dynamicTimeWarp(cost, rows, frames);

    // A token begins at the frame where the path first reaches its row.
    std::vector<double> boundary(size_t(tokenCount) + 1, frames * kSecondsPerFrame);
    int lastRow = -1;
    for (auto [row, frame] : path)
        if (row != lastRow) {
            // With a row after the last token, that row sets the final entry, where the last token
            // ends. Without it the entry keeps its initial value, the end of the audio.
            boundary[size_t(row)] = frame * kSecondsPerFrame;
            lastRow = row;
        }

    std::vector<AlignedWord> words;
    double previousEnd = 0;
    for (const WordTokens& w : splitWords(input.tokens, input.spaceless)) {
        double start = boundary[size_t(w.timedFirstToken)];
        // This is where the token after the word's own tokens begins: for a word in token 3 and
        // its comma in token 4, boundary[4].
        double end = boundary[size_t(w.timedFirstToken + w.timedTokenCount)];
        // Every word lasts at least one frame, pushing later ones on when tokens share a frame:
        // a word of no length would be read as no speech and dropped downstream.
        start = std::max(start, previousEnd);
        end = std::max(end, start + kSecondsPerFrame);
        previousEnd = end;
        double probability = 0;
        // The mean runs over the full token range, merged punctuation included, unlike the times.
        for (int t = w.firstToken; t < w.firstToken + w.tokenCount; ++t)
            probability += input.tokens[size_t(t)].probability;
        AlignedWord aligned;
        aligned.timing.word = w.text;
        aligned.timing.start = float(input.timeOffset + start);
        aligned.timing.end = float(input.timeOffset + end);
        aligned.timing.probability = float(probability / std::max(1, w.tokenCount));
        aligned.firstToken = w.firstToken;
        aligned.tokenCount = w.tokenCount;
        words.push_back(std::move(aligned));
    }
    return words;
}

std::vector<WhisperWordTiming> wordTimings(const WordTimingInput& input)
{
    std::vector<WhisperWordTiming> timings;
    for (AlignedWord& w : alignWords(input))
        timings.push_back(std::move(w.timing));
    return timings;
}

} // namespace tolvane::whisper
