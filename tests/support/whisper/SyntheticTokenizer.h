/*
 * Produces the JSON texts a tokenizer and model loader read, for a tiny vocabulary whose ids are
 * easy to predict in a test. SyntheticTokens fixes the id layout, and the builders take their ids
 * from it. Words and special tokens get their ids from their position in a list, so the order of
 * those lists must follow the constants.
 */
#pragma once

// A tokenizer.json and generation_config.json for the synthetic 500-token model: ids 0-255 are
// the bytes themselves, 256-299 a few merged words, then the specials, and timestamps from 311
// (<|0.00|>) to 499 (<|3.76|>).
#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace tolvane::test {

struct SyntheticTokens {
    static constexpr int kEndOfText = 300;
    static constexpr int kStart = 301;
    static constexpr int kEnglish = 302;
    static constexpr int kGerman = 303;
    static constexpr int kFrench = 304;
    static constexpr int kTranslate = 305;
    static constexpr int kTranscribe = 306;
    static constexpr int kStartOfLm = 307;
    static constexpr int kStartOfPrevious = 308;
    static constexpr int kNoSpeech = 309;
    static constexpr int kNoTimestamps = 310;
    static constexpr int kTimestampBegin = 311;
    static constexpr int kVocabulary = 500;
    static constexpr int kFirstWord = 256;

    // The merged words, from id 256 on; a leading space is the byte-level "Ġ".
    static QStringList words()
    {
        QStringList w { QStringLiteral(" the"), QStringLiteral(" cat"), QStringLiteral(" sat"), QStringLiteral(" on"),
                        QStringLiteral(" mat"), QStringLiteral(" hello"), QStringLiteral(" world"),
                        QStringLiteral(" caf") };
        // Fills ids 264 to 299 with " w8" to " w43". The number is the position in the list, not
        // the id.
        for (int i = int(w.size()); i < kEndOfText - kFirstWord; ++i)
            w << QStringLiteral(" w%1").arg(i);
        return w;
    }
    // The text needs its leading space: " cat" gives 257. It must be in words(), as indexOf()
    // returns -1 otherwise and the result is 255, a byte's id.
    static int word(const QString& text) { return kFirstWord + int(words().indexOf(text)); }
    // Adding 0.5 rounds to the nearest 0.02 s step, as the quotient may land just under a whole
    // number. 1.0 s gives 311 + 50 = 361; times past 3.76 s leave the vocabulary.
    static int timestamp(double seconds) { return kTimestampBegin + int(seconds / 0.02 + 0.5); }
};

// The byte-level spelling of raw bytes (printable Latin-1 stays, the rest from U+0100 on).
inline QString byteLevelSpelling(const QByteArray& bytes)
{
    QString s;
    for (unsigned char b : bytes) {
        if ((b >= 33 && b <= 126) || (b >= 161 && b <= 172) || b >= 174) {
            s += QChar(b);
            continue;
        }
        // Counts the unprintable bytes below b, so each gets its own character. A space has 32 of
        // them before it and becomes 256 + 32 = U+0120; byte 173 has 67 and becomes U+0143.
        int shifted = 256;
        for (int x = 0; x < b; ++x)
            if (!((x >= 33 && x <= 126) || (x >= 161 && x <= 172) || x >= 174))
                ++shifted;
        s += QChar(shifted);
    }
    return s;
}

inline QByteArray syntheticTokenizerJson()
{
    using T = SyntheticTokens;
    QJsonObject vocab;
    for (int b = 0; b < 256; ++b)
        vocab.insert(byteLevelSpelling(QByteArray(1, char(b))), b);
    const QStringList words = T::words();
    for (int i = 0; i < words.size(); ++i)
        vocab.insert(byteLevelSpelling(words[i].toUtf8()), T::kFirstWord + i);
    QJsonArray added;
    // In the order of the constants from kEndOfText on: "<|de|>" is at position 3 and gets 303,
    // kGerman. Timestamps are not listed.
    const QStringList specials { "<|endoftext|>", "<|startoftranscript|>", "<|en|>", "<|de|>", "<|fr|>",
                                 "<|translate|>", "<|transcribe|>", "<|startoflm|>", "<|startofprev|>",
                                 "<|nospeech|>", "<|notimestamps|>" };
    for (int i = 0; i < specials.size(); ++i)
        added.append(QJsonObject { { "id", T::kEndOfText + i }, { "content", specials[i] }, { "special", true } });
    QJsonObject model { { "type", "BPE" }, { "vocab", vocab }, { "merges", QJsonArray() } };
    return QJsonDocument(QJsonObject { { "model", model }, { "added_tokens", added } }).toJson(QJsonDocument::Compact);
}

inline QByteArray syntheticGenerationConfig(bool multilingual = true)
{
    using T = SyntheticTokens;
    // In this vocabulary, ids 1, 2 and 32 are plain bytes, 32 being the space. The alignment heads
    // repeat the default of SyntheticConfig.
    QJsonObject g { { "eos_token_id", T::kEndOfText },
                    { "decoder_start_token_id", T::kStart },
                    { "no_timestamps_token_id", T::kNoTimestamps },
                    { "prev_sot_token_id", T::kStartOfPrevious },
                    { "is_multilingual", multilingual },
                    { "suppress_tokens", QJsonArray { 1, 2 } },
                    { "begin_suppress_tokens", QJsonArray { 32, T::kEndOfText } },
                    { "max_initial_timestamp_index", 50 },
                    { "max_length", 448 },
                    { "alignment_heads", QJsonArray { QJsonArray { 1, 0 }, QJsonArray { 1, 1 } } } };
    // Without languages both maps are left out rather than written empty, though the tokenizer
    // still lists their tokens.
    if (multilingual) {
        g.insert("lang_to_id", QJsonObject { { "<|en|>", T::kEnglish }, { "<|de|>", T::kGerman }, { "<|fr|>", T::kFrench } });
        g.insert("task_to_id", QJsonObject { { "translate", T::kTranslate }, { "transcribe", T::kTranscribe } });
    }
    return QJsonDocument(g).toJson(QJsonDocument::Compact);
}

inline QByteArray syntheticConfigJson()
{
    // The width is written by hand and has to equal SyntheticConfig::width; a model built with
    // another width needs its own config.
    return QJsonDocument(QJsonObject { { "vocab_size", SyntheticTokens::kVocabulary }, { "d_model", 128 } })
        .toJson(QJsonDocument::Compact);
}

} // namespace tolvane::test
