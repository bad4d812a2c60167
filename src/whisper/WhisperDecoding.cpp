/*
 * Turns audio samples into timed text: the audio is split into stretches, each stretch is walked
 * in windows of at most kWindow samples, and each window is decoded token by token. decodeSamples
 * builds one Plan shared by its workers and hands out the stretches. decodeStretch feeds a
 * window's prompt, and sampleWindow rewinds the token session to the end of that prompt before
 * each attempt, so a retry at a higher temperature needs no new encoding. The accepted attempt
 * goes through segmentsOf, which also decides how far the next window moves, and then attachWords
 * when word times are wanted. Plan::stop ends all workers early, whether the caller's early stop
 * or a failure set it.
 */
#include "whisper/WhisperDecoding.h"

#include "whisper/LogitFilters.h"
#include "whisper/MilProgram.h"
#include "whisper/VoiceActivity.h"
#include "whisper/WhisperModel.h"
#include "whisper/WhisperTokenizer.h"
#include "whisper/WordTimings.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <random>
#include <thread>

namespace tolvane::whisper {

namespace {

constexpr int kRate = WhisperModel::kSampleRate;
constexpr int kWindow = WhisperModel::kWindowSamples;
// Prompt and sampled tokens share this space: decodeStretch refuses a prompt that reaches it, and
// sampleWindow spends at most what the prompt leaves.
constexpr int kTextContext = 448;

// Runs the mel spectrogram and the encoder once, in the constructor; after that feed and rewind
// touch the decoder alone, which keeps retries of a window cheap.
class ModelWindowTokens final : public WindowTokens {
public:
    ModelWindowTokens(const std::shared_ptr<const WhisperModel>& model, std::span<const float> window)
        : m_decoder(model, model->encode(model->melSpectrogram(window.data(), window.size())))
        , m_vocabulary(model->weights().vocabulary)
    {
    }
    Step feed(const std::vector<int>& tokens) override
    {
        WhisperDecoder::Output out = m_decoder.feed(tokens);
        Step step;
        const size_t n = tokens.size();
        if (n == 0)
            return step;
        // The last m_vocabulary values are the row of the last token fed, whatever comes before
        // them, so a prompt of several tokens and a single sampled token are read the same way.
        step.logits.assign(out.logits.end() - m_vocabulary, out.logits.end());
        step.alignment = out.lastAlignment();
        return step;
    }
    int length() const override { return m_decoder.length(); }
    void rewind(int count) override { m_decoder.rewind(count); }

private:
    WhisperDecoder m_decoder;
    ptrdiff_t m_vocabulary;
};

class ModelWindowSource final : public WindowSource {
public:
    explicit ModelWindowSource(std::shared_ptr<const WhisperModel> model) : m_model(std::move(model)) { }
    std::unique_ptr<WindowTokens> open(std::span<const float> window) const override
    {
        return std::make_unique<ModelWindowTokens>(m_model, window);
    }

private:
    std::shared_ptr<const WhisperModel> m_model;
};

// Works relative to the largest logit, so every exponent is at most 0 and cannot overflow: { 1000,
// 1000 } gives a sum of 2 and about -0.693 for each. A barred token at minus infinity adds nothing
// and stays at minus infinity. When all are barred the results are NaN, which is why sampleWindow
// looks at the picked logit before it uses them.
std::vector<double> logSoftmax(const std::vector<float>& logits)
{
    std::vector<double> out(logits.size());
    float top = -std::numeric_limits<float>::infinity();
    for (float v : logits)
        top = std::max(top, v);
    double sum = 0;
    for (float v : logits)
        sum += std::exp(double(v) - double(top));
    const double shift = double(top) + std::log(sum);
    for (size_t i = 0; i < logits.size(); ++i)
        out[i] = double(logits[i]) - shift;
    return out;
}

// The outcome of one decode of one window at one temperature.
struct Attempt {
    // tokens, probabilities and alignment grow together, one entry per sampled token, so one index
    // fits all three; attachWords relies on that.
    std::vector<int> tokens;            // sampled, without the end token
    std::vector<float> probabilities;   // per sampled token
    std::vector<std::vector<float>> alignment; // per sampled token: the step that chose it
    std::vector<float> endAlignment;           // the step that chose the end, when it came
    double sumLogProb = 0;
    // Set by the first pick even when that pick is the end token, in which case tokens stays
    // empty.
    double firstLogProb = 0;
    double avgLogProb = 0;
    double compression = 0;
    bool stopped = false;
};

// What all workers of one decodeSamples call share. It refers to the caller's tokenizer, settings
// and callback, so it must not outlive them; everything but stop is filled in before the first
// worker starts.
struct Plan {
    const WhisperTokenizer& tokenizer;
    const WhisperDecodingSettings& settings;
    const WhisperEarlyStop& earlyStop;
    LogitFilterRules rules;
    std::vector<float> temperatures;
    int sampleLength = 224;
    std::atomic<bool> stop { false };

    // Latches: after the first true answer the callback is not needed again, and the other workers
    // see the flag at their next token. With several workers earlyStop is called from their
    // threads without a lock.
    bool shouldStop()
    {
        if (stop.load())
            return true;
        if (earlyStop && earlyStop()) {
            stop.store(true);
            return true;
        }
        return false;
    }
};

// Greedy at temperature 0 or topK 1, otherwise a weighted draw among the topK best; a topK of 0 or
// less admits the whole vocabulary. At temperature 0.5 the logits { 2, 1 } weigh 1 and exp(-2) =
// 0.135, so the first is drawn about 88 times in 100. The logits must not be empty.
int pickToken(const std::vector<float>& logits, float temperature, int topK, std::mt19937& random)
{
    if (temperature <= 0.0f || topK == 1)
        return int(std::max_element(logits.begin(), logits.end()) - logits.begin());
    std::vector<int> order(logits.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = int(i);
    const size_t k = size_t(std::clamp<int64_t>(topK <= 0 ? int64_t(logits.size()) : topK, 1, int64_t(logits.size())));
    std::partial_sort(order.begin(), order.begin() + ptrdiff_t(k), order.end(),
                      [&](int a, int b) { return logits[size_t(a)] > logits[size_t(b)]; });
    std::vector<double> weights;
    const double top = logits[size_t(order[0])];
    for (size_t i = 0; i < k; ++i) {
        const float v = logits[size_t(order[i])];
        // Measured from the best logit, so the largest weight is 1 and a low temperature cannot
        // overflow the exponent. Barred tokens get weight 0 explicitly, since subtracting two
        // infinities would give NaN.
        weights.push_back(std::isinf(v) ? 0.0 : std::exp((double(v) - top) / double(temperature)));
    }
    // A discrete distribution needs at least one positive weight, so this case must leave before
    // it is built.
    if (std::ranges::all_of(weights, [](double w) { return w == 0.0; }))
        return order[0]; // every candidate is barred: the caller ends the text
    std::discrete_distribution<size_t> pick(weights.begin(), weights.end());
    return order[pick(random)];
}

// One attempt at a window. The session must already hold the prompt, and afterPrompt must be the
// step that followed it. The loop filters, picks and feeds one token at a time until the end
// token, the budget, an early stop or a state in which every token is barred.
Attempt sampleWindow(Plan& plan, WindowTokens& session, int promptLength, const WindowTokens::Step& afterPrompt,
                     float temperature, uint32_t seed)
{
    const WhisperTokenizer& tok = plan.tokenizer;
    Attempt a;
    std::mt19937 random(seed);
    session.rewind(promptLength);
    // A copy, because the loop moves the logits and the alignment out of step while a later
    // attempt still needs afterPrompt whole.
    WindowTokens::Step step = afterPrompt;
    // With a sampleLength of 224, a prompt of 4 tokens leaves the full 224, while one of 300
    // leaves 448 - 300 = 148.
    const int budget = std::min(plan.sampleLength, kTextContext - promptLength);
    for (int i = 0; i < budget; ++i) {
        if (plan.shouldStop()) {
            a.stopped = true;
            break;
        }
        std::vector<float> logits = std::move(step.logits);
        // The rules see the tokens sampled so far and not the prompt, so they judge the window's
        // text from its own beginning.
        applyLogitFilters(logits, a.tokens, plan.rules, tok.endOfText(), tok.noTimestamps(), tok.timestampBegin());
        const std::vector<double> logProbs = logSoftmax(logits);
        const int token = pickToken(logits, temperature, int(plan.settings.topK), random);
        if (std::isinf(logits[size_t(token)]))
            break; // every token is barred: end the text here
        // Taken from the filtered logits before any temperature is applied, so the averages of
        // attempts at different temperatures can be held against the same threshold.
        const double lp = logProbs[size_t(token)];
        a.sumLogProb += std::isfinite(lp) ? lp : 0.0;
        if (i == 0)
            a.firstLogProb = lp;
        if (token == tok.endOfText()) {
            a.endAlignment = std::move(step.alignment);
            break;
        }
        a.tokens.push_back(token);
        a.probabilities.push_back(float(std::exp(lp)));
        a.alignment.push_back(std::move(step.alignment));
        // The last token the budget allows is not fed: no further pick would use the answer, and
        // the decoder pass would be wasted.
        if (i + 1 == budget)
            break;
        step = session.feed({ token });
    }
    // The extra 1 stands for the end token and keeps an empty attempt from dividing by zero: 9
    // tokens with a sum of -5 average -0.5.
    a.avgLogProb = a.sumLogProb / double(a.tokens.size() + 1);
    // Timestamps and other special tokens are left out, so the ratio measures repetition in the
    // words alone.
    std::vector<int> text;
    for (int t : a.tokens)
        if (tok.isText(t))
            text.push_back(t);
    a.compression = compressionRatio(tok.decode(text));
    return a;
}

// Decides whether the next temperature is tried. A threshold that is not set switches its check
// off. With a logProbThreshold of -1, an average of -1.4 asks for a retry, unless the no-speech
// probability exceeds its own threshold as well. A stopped attempt is taken as it is, since the
// caller wants no more work.
bool needsFallback(const WhisperDecodingSettings& s, const Attempt& a, double noSpeechProb)
{
    if (a.stopped)
        return false;
    // Silence the text is unsure of too is not retried: a hotter decode of it only invents words,
    // and the window is skipped anyway. A confident text over likely silence is checked like any
    // other, so a repetitive one is still retried.
    if (s.noSpeechThreshold && noSpeechProb > double(*s.noSpeechThreshold) && s.logProbThreshold
        && a.avgLogProb < double(*s.logProbThreshold))
        return false;
    if (s.compressionRatioThreshold && a.compression > double(*s.compressionRatioThreshold))
        return true;
    if (s.logProbThreshold && a.avgLogProb < double(*s.logProbThreshold))
        return true;
    // An attempt that ended at once has no first text token to judge, hence the test for empty
    // tokens.
    if (s.firstTokenLogProbThreshold && !a.tokens.empty() && a.firstLogProb < double(*s.firstTokenLogProbThreshold))
        return true;
    return false;
}

struct WindowResult {
    std::vector<WhisperSegment> segments;
    // Half-open index pairs in step with segments: whatever drops a segment must drop its range
    // too, or words land in the wrong segment.
    std::vector<std::pair<size_t, size_t>> tokenRanges; // per segment: its tokens in the attempt
    int advance = 0; // samples
};

// Splits a window's tokens into segments at timestamp pairs and finds where the next window
// begins: after the last complete pair, or the whole window when the text ends on one timestamp
// or holds none.
WindowResult segmentsOf(const WhisperTokenizer& tok, const WhisperDecodingSettings& s, const Attempt& a,
                        double windowStart, int windowLength)
{
    WindowResult r;
    r.advance = windowLength;
    const double duration = double(windowLength) / kRate;
    // Start and end are seconds within the window; they are clamped to its length and then moved
    // by windowStart onto the time of the whole audio.
    auto makeSegment = [&](size_t from, size_t to, double start, double end) {
        const std::vector<int> tokens(a.tokens.begin() + ptrdiff_t(from), a.tokens.begin() + ptrdiff_t(to));
        WhisperSegment segment;
        segment.text = tok.decode(tokens, s.skipSpecialTokens);
        segment.start = float(windowStart + std::clamp(start, 0.0, duration));
        segment.end = float(windowStart + std::clamp(end, 0.0, duration));
        // A segment of blank text is dropped together with its token range. When special tokens
        // are kept in the text, even a blank one stays.
        if (!segment.text.trimmed().isEmpty() || !s.skipSpecialTokens) {
            r.segments.push_back(std::move(segment));
            r.tokenRanges.emplace_back(from, to);
        }
    };
    const std::vector<int>& t = a.tokens;
    if (t.empty())
        return r;
    if (s.withoutTimestamps) {
        makeSegment(0, t.size(), 0, duration);
        return r;
    }
    const size_t n = t.size();
    auto isTs = [&](size_t i) { return tok.isTimestamp(t[i]); };
    // Text followed by one closing timestamp says that nothing more is spoken after it, so the
    // whole window counts as done. A stopped attempt is excluded because its last token is merely
    // where it was interrupted.
    const bool singleEnding = !a.stopped && n >= 2 && !isTs(n - 2) && isTs(n - 1);
    // Each cut is the index of the second timestamp of a pair. For <0> a <2> <2> b <4> <4>, with
    // times in seconds, the cuts are 3 and 6: the segments run from 0 to 2 and from 2 to 4, and
    // the next window starts 4 s on, at 64000 samples.
    std::vector<size_t> cuts;
    for (size_t i = 1; i < n; ++i)
        if (isTs(i) && isTs(i - 1))
            cuts.push_back(i);
    if (!cuts.empty()) {
        // The text after the last pair becomes a segment of its own here; in the remaining case it
        // is left out, because the next window starts at that pair and decodes it again.
        if (singleEnding || (a.stopped && cuts.back() < n))
            cuts.push_back(n);
        size_t last = 0;
        for (size_t cut : cuts) {
            const double start = isTs(last) ? tok.timeOf(t[last]) : 0.0;
            const double end = isTs(cut - 1) ? tok.timeOf(t[cut - 1]) : duration;
            makeSegment(last, cut, start, end);
            last = cut;
        }
        if (!singleEnding && !a.stopped) {
            const int advance = int(std::lround(tok.timeOf(t[last - 1]) * kRate));
            // A last pair at time 0 would leave seek where it is and repeat the window forever, so
            // the full window length stands instead.
            if (advance > 0)
                r.advance = std::min(advance, windowLength);
        }
        return r;
    }
    // Without a pair the text is one segment that ends at its last timestamp. When that one is
    // timestampBegin it marks no end, and the window's duration is used.
    double end = duration;
    for (size_t i = n; i-- > 0;)
        if (isTs(i)) {
            if (t[i] != tok.timestampBegin())
                end = tok.timeOf(t[i]);
            break;
        }
    makeSegment(0, n, isTs(0) ? tok.timeOf(t[0]) : 0.0, end);
    return r;
}

// Times the words of a window's kept segments from the cross-attention of the steps that chose
// their tokens, and gives each segment its words.
void attachWords(const WhisperTokenizer& tok, const Attempt& a, WindowResult& w, int seek, int windowLength,
                 const QString& language)
{
    // Must run after decodeStretch has dropped the segments it wants decoded again, since the
    // words are collected through the remaining tokenRanges.
    WordTimingInput input;
    std::vector<size_t> segmentOfToken;
    std::optional<size_t> lastText;
    for (size_t si = 0; si < w.tokenRanges.size(); ++si)
        for (size_t i = w.tokenRanges[si].first; i < w.tokenRanges[si].second; ++i) {
            if (!tok.isText(a.tokens[i]))
                continue;
            input.tokens.push_back({ a.tokens[i], tok.bytesOf(a.tokens[i]), a.probabilities[i] });
            input.alignment.push_back(a.alignment[i]);
            // Remembers which segment each text token came from, because the indices of alignWords
            // count text tokens and not the attempt's tokens.
            segmentOfToken.push_back(si);
            lastText = i;
        }
    if (!lastText)
        return;
    // The step that chose what followed the last word tells where that word ends.
    if (*lastText + 1 < a.alignment.size())
        input.alignment.push_back(a.alignment[*lastText + 1]);
    else if (!a.endAlignment.empty())
        input.alignment.push_back(a.endAlignment);
    // Every row must hold whole heads of kAudioFrames values and all rows must be equally long; a
    // source that reports no alignment leaves the segments without words rather than failing.
    const size_t rowSize = input.alignment.front().size();
    if (rowSize == 0 || rowSize % kAudioFrames != 0
        || std::ranges::any_of(input.alignment, [&](const auto& row) { return row.size() != rowSize; }))
        return;
    input.heads = int(rowSize / kAudioFrames);
    // One audio frame spans two hops, and a begun frame counts: 2 * kHop + 1 samples make 2
    // frames. The limit keeps the padding behind a short window out of the timing.
    input.audioFrames = std::clamp((windowLength + 2 * WhisperModel::kHop - 1) / (2 * WhisperModel::kHop), 1, kAudioFrames);
    input.timeOffset = double(seek) / kRate;
    input.spaceless = isSpacelessLanguage(language);
    // A word belongs to the segment of its first token, even if later tokens of it fall into the
    // next one. The bound skips an entry that starts past the last text token.
    for (const AlignedWord& word : alignWords(input))
        if (size_t(word.firstToken) < segmentOfToken.size())
            w.segments[segmentOfToken[size_t(word.firstToken)]].words.push_back(word.timing);
}

struct Stretch {
    int begin = 0; // samples
    int end = 0;
};

// Decodes one stretch of audio window by window.
WhisperResult decodeStretch(Plan& plan, const WindowSource& source, std::span<const float> samples, Stretch stretch)
{
    const WhisperTokenizer& tok = plan.tokenizer;
    const WhisperDecodingSettings& s = plan.settings;
    WhisperResult result;
    // Settled in the first window and kept for the rest of the stretch; another stretch settles
    // its own.
    std::optional<int> languageToken;
    bool firstWindow = true;
    int seek = stretch.begin;
    // Every round that does not leave the loop moves seek by at least one sample, which is what
    // ends it.
    while (seek < stretch.end && !plan.stop.load()) {
        const int windowLength = std::min(kWindow, stretch.end - seek);
        // A rest shorter than one hop is too little for a spectrogram frame and is dropped.
        if (windowLength < WhisperModel::kHop)
            break;
        std::unique_ptr<WindowTokens> session = source.open(samples.subspan(size_t(seek), size_t(windowLength)));

        if (firstWindow && tok.isMultilingual()) {
            if (s.language && !s.detectLanguage)
                languageToken = tok.languageToken(*s.language);
            // Also reached when a language was set but the tokenizer gave no token for it.
            if (!languageToken) {
                // Detect: the likeliest language token right after the start token.
                const WindowTokens::Step step = session->feed({ tok.startOfTranscript() });
                float best = -std::numeric_limits<float>::infinity();
                for (const auto& [id, code] : tok.languages())
                    if (size_t(id) < step.logits.size() && step.logits[size_t(id)] > best) {
                        best = step.logits[size_t(id)];
                        languageToken = id;
                    }
                // Detection fed a token of its own; the prompt below must start from an empty
                // session.
                session->rewind(0);
            }
        }
        // Set in every window before attachWords runs, which dereferences it.
        result.language = languageToken ? tok.languageCode(*languageToken)
                                        : (tok.isMultilingual() ? s.language.value_or(QStringLiteral("en"))
                                                                : QStringLiteral("en"));

        std::vector<int> prompt;
        if (s.promptTokens && !s.promptTokens->empty()) {
            // Keeps the latest prompt tokens, as they stand closest to the audio: a maxLength of
            // 448 keeps 223, and 224 with the leading marker, half of the context.
            const size_t keep = size_t(std::max(0, tok.maxLength() / 2 - 1));
            const std::vector<int>& p = *s.promptTokens;
            prompt.push_back(tok.startOfPrevious());
            prompt.insert(prompt.end(), p.end() - ptrdiff_t(std::min(keep, p.size())), p.end());
        }
        prompt.push_back(tok.startOfTranscript());
        if (tok.isMultilingual()) {
            if (languageToken)
                prompt.push_back(*languageToken);
            const std::optional<int> task =
                s.task == WhisperTask::translate ? tok.translateToken() : tok.transcribeToken();
            if (task)
                prompt.push_back(*task);
        }
        if (s.withoutTimestamps)
            prompt.push_back(tok.noTimestamps());
        // The prefix belongs to the start of the stretch, so later windows go without it. It is
        // part of the prompt and not of the sampled tokens, so it does not appear in the result's
        // text.
        if (firstWindow && s.prefixTokens)
            prompt.insert(prompt.end(), s.prefixTokens->begin(), s.prefixTokens->end());
        if (int(prompt.size()) >= kTextContext)
            throw ModelFormatError("the prompt fills the whole text context");
        // Cleared before the silence check below can skip to the next window, so a silent first
        // window does not hand the prefix on.
        firstWindow = false;

        // The model tells silence right after the start token, so the prompt is fed in two parts
        // to read the no-speech probability there.
        const auto start = std::ranges::find(prompt, tok.startOfTranscript()) + 1;
        WindowTokens::Step afterPrompt = session->feed(std::vector<int>(prompt.begin(), start));
        const std::vector<double> startProbs = logSoftmax(afterPrompt.logits);
        const double noSpeechProb =
            size_t(tok.noSpeech()) < startProbs.size() ? std::exp(startProbs[size_t(tok.noSpeech())]) : 0.0;
        if (start != prompt.end())
            afterPrompt = session->feed(std::vector<int>(start, prompt.end()));

        Attempt attempt;
        // Stops at the first attempt that passes; if none does, the last and hottest one stands.
        for (size_t i = 0; i < plan.temperatures.size(); ++i) {
            // The seed depends on the window's position and the attempt's index alone, so the same
            // audio gives the same picks however many workers run.
            attempt = sampleWindow(plan, *session, int(prompt.size()), afterPrompt, plan.temperatures[i],
                                   uint32_t(seek) * 2654435761u + uint32_t(i));
            if (!needsFallback(s, attempt, noSpeechProb))
                break;
        }

        // Silence needs a high no-speech probability and a text that does not reach above
        // logProbThreshold; without that threshold the probability alone decides. A stopped
        // attempt is kept, so the caller still gets the text decoded so far.
        if (s.noSpeechThreshold && noSpeechProb > double(*s.noSpeechThreshold)
            && !(s.logProbThreshold && attempt.avgLogProb > double(*s.logProbThreshold)) && !attempt.stopped) {
            seek += windowLength; // silence
            continue;
        }

        WindowResult window = segmentsOf(tok, s, attempt, double(seek) / kRate, windowLength);
        const bool moreFollows = seek + windowLength < stretch.end;
        const int clip = int(std::lround(double(s.windowClipTime) * kRate));
        // With a clip of 1 s in a 30 s window the cutoff is 29 s. Given segments of 0 to 25 s and
        // 25 to 29.5 s, the second runs past the cutoff, is dropped, and the next window begins at
        // 25 s.
        if (moreFollows && clip > 0 && clip < windowLength && window.advance > windowLength - clip
            && !s.withoutTimestamps) {
            // Words at the very end of a window are often cut: segments that run into its last
            // stretch are decoded again at the start of the next window (unless one is all there is).
            const int cutoff = windowLength - clip;
            auto relative = [&](float t) { return int(std::lround(double(t) * kRate)) - seek; };
            int advance = cutoff;
            while (window.segments.size() > 1 && relative(window.segments.back().end) > cutoff) {
                advance = std::min(cutoff, relative(window.segments.back().start));
                window.segments.pop_back();
                window.tokenRanges.pop_back();
            }
            // The one segment left cannot be dropped without losing the window's text, so the
            // original advance returns and its audio is not decoded twice.
            if (window.segments.size() == 1 && relative(window.segments.back().end) > cutoff)
                advance = window.advance;
            window.advance = std::max(advance, 1);
        }
        // Caps the step for overlapping windows, but keeps it at one sample or more so that the
        // loop still ends.
        if (s.maxWindowSeek && *s.maxWindowSeek > 0)
            window.advance = std::max(1, std::min(window.advance, int(std::lround(double(*s.maxWindowSeek) * kRate))));
        if (s.wordTimestamps)
            attachWords(tok, attempt, window, seek, windowLength, *result.language);
        for (WhisperSegment& segment : window.segments) {
            result.text += segment.text;
            result.segments.push_back(std::move(segment));
        }
        if (attempt.stopped)
            break;
        seek += window.advance;
    }
    return result;
}

// The stretches of audio decoded on their own: the clip ranges (all of it without clips), each
// cut into voice-activity chunks when asked.
std::vector<Stretch> stretchesOf(const WhisperDecodingSettings& s, std::span<const float> samples, int total)
{
    // Clips are read as start and end pairs in seconds, and an unpaired last start runs to the end
    // of the audio: { 5, 10, 20 } over 30 s gives samples 80000 to 160000 and 320000 to 480000.
    // Empty or reversed pairs are dropped.
    std::vector<Stretch> stretches;
    const std::vector<float>& clips = s.clipTimestamps;
    if (clips.empty())
        stretches.push_back({ 0, total });
    for (size_t i = 0; i < clips.size(); i += 2) {
        const double from = std::isfinite(clips[i]) ? double(clips[i]) : 0.0;
        const double to = i + 1 < clips.size() && std::isfinite(clips[i + 1]) ? double(clips[i + 1]) : double(total) / kRate;
        // Clamped while still a double, because converting a value outside the range of int is
        // undefined.
        const int begin = int(std::clamp<double>(std::floor(from * kRate), 0, total));
        const int end = int(std::clamp<double>(std::floor(to * kRate), 0, total));
        if (end > begin)
            stretches.push_back({ begin, end });
    }
    if (s.chunkingStrategy != WhisperChunkingStrategy::voiceActivity)
        return stretches;
    std::vector<Stretch> chunks;
    // Chunk positions count from the start of the part handed over, so the stretch's own begin is
    // added back.
    for (const Stretch& stretch : stretches)
        for (const AudioChunk& chunk :
             voiceActivityChunks(samples.subspan(size_t(stretch.begin), size_t(stretch.end - stretch.begin))))
            chunks.push_back({ stretch.begin + int(chunk.start), stretch.begin + int(chunk.start + chunk.count) });
    return chunks;
}

} // namespace

std::shared_ptr<WindowSource> modelWindowSource(std::shared_ptr<const WhisperModel> model)
{
    return std::make_shared<ModelWindowSource>(std::move(model));
}

double compressionRatio(const QString& text)
{
    // A text of 1000 bytes that packs into 250 scores 4. An empty text scores 0, which stays under
    // any positive threshold; a very short one can fall below 1, because zlib's own header and
    // checksum count too.
    const QByteArray bytes = text.toUtf8();
    if (bytes.isEmpty())
        return 0.0;
    uLongf size = compressBound(uLong(bytes.size()));
    std::vector<Bytef> out(size);
    if (compress(out.data(), &size, reinterpret_cast<const Bytef*>(bytes.constData()), uLong(bytes.size())) != Z_OK
        || size == 0)
        return 0.0;
    return double(bytes.size()) / double(size);
}

std::vector<WhisperResult> decodeSamples(const WindowSource& source, const WhisperTokenizer& tokenizer,
                                         std::span<const float> samples, const WhisperDecodingSettings& settings,
                                         const WhisperEarlyStop& earlyStop)
{
    if (samples.empty())
        return {};
    // Positions are ints throughout, so audio beyond that many samples, about 37 hours at 16 kHz,
    // is not decoded.
    const int total = int(std::min<size_t>(samples.size(), size_t(std::numeric_limits<int>::max())));

    Plan plan { tokenizer, settings, earlyStop, {}, {}, 224 };
    // Turns seconds into timestamp steps: with steps of 0.02 s, a setting of 1 s would give index
    // 50.
    const int maxInitial = settings.maxInitialTimestamp
        ? int(std::lround(double(*settings.maxInitialTimestamp) / double(WhisperTokenizer::kTimestampStep)))
        : tokenizer.maxInitialTimestampIndex();
    plan.rules = LogitFilterRules::from(tokenizer, settings.suppressTokens.value_or(tokenizer.suppressTokens()),
                                        settings.suppressBlank, !settings.withoutTimestamps, maxInitial);
    // The ladder of attempts: a temperature of 0, an increment of 0.2 and a fallback count of 5
    // give 0, 0.2 and so on up to 1.0, six attempts in all.
    plan.temperatures.push_back(std::max(0.0f, settings.temperature));
    for (int64_t i = 1; i <= std::max<int64_t>(0, settings.temperatureFallbackCount); ++i)
        plan.temperatures.push_back(std::max(0.0f, settings.temperature)
                                    + float(i) * settings.temperatureIncrementOnFallback);
    plan.sampleLength = int(std::clamp<int64_t>(settings.sampleLength.value_or(tokenizer.maxLength() / 2), 1, kTextContext));

    const std::vector<Stretch> stretches = stretchesOf(settings, samples, total);
    if (stretches.empty())
        return {}; // every clip starts at or after the end of the audio
    // Sized before any worker starts: each writes its own slot, so no lock is needed and the order
    // of the stretches survives whichever finishes first.
    std::vector<WhisperResult> results(stretches.size());
    const size_t workers = std::clamp<size_t>(size_t(std::max<int64_t>(1, settings.concurrentWorkerCount)), 1,
                                              stretches.size());
    std::atomic<size_t> next { 0 };
    std::exception_ptr failure;
    std::mutex failureLock;
    auto work = [&] {
        // The atomic counter gives each index to one worker. After a stop the remaining indices
        // are still taken, but decodeStretch returns at once with an empty result.
        for (size_t i = next++; i < stretches.size(); i = next++) {
            try {
                results[i] = decodeStretch(plan, source, samples, stretches[i]);
            } catch (...) {
                // An exception must not leave a thread's function, so the first is kept for the
                // caller and the others are dropped; the stop flag keeps the remaining workers
                // from finishing work nobody will receive.
                std::lock_guard lock(failureLock);
                if (!failure)
                    failure = std::current_exception();
                plan.stop.store(true);
            }
        }
    };
    if (workers == 1) {
        work();
    } else {
        std::vector<std::thread> threads;
        for (size_t i = 0; i < workers; ++i)
            threads.emplace_back(work);
        for (std::thread& t : threads)
            t.join();
    }
    // Read without the lock, since all workers have ended by now.
    if (failure)
        std::rethrow_exception(failure);
    // Removes stretches that were silent or were not reached after a stop.
    std::erase_if(results, [](const WhisperResult& r) { return r.segments.empty() && r.text.isEmpty(); });
    return results;
}

std::vector<WhisperResult> decodeSamples(std::shared_ptr<const WhisperModel> model, const WhisperTokenizer& tokenizer,
                                         std::span<const float> samples, const WhisperDecodingSettings& settings,
                                         const WhisperEarlyStop& earlyStop)
{
    // These token ids serve as indices into the logits, so the vocabulary must reach past them
    // before any window is opened.
    if (model->weights().vocabulary <= tokenizer.endOfText() || model->weights().vocabulary <= tokenizer.noTimestamps())
        throw ModelFormatError("the tokenizer does not fit the model's vocabulary");
    return decodeSamples(*modelWindowSource(std::move(model)), tokenizer, samples, settings, earlyStop);
}

} // namespace tolvane::whisper
