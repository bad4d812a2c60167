#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <optional>
#include <utility>
#include <vector>

namespace tolvane::whisper {

// The text side of a Whisper model: token ids to bytes (byte-level BPE from a tokenizer.json) and
// the special tokens and decoding defaults of the variant's generation_config.json. Immutable once
// made, so decodes on several threads may share one.
class WhisperTokenizer {
public:
    // Seconds per timestamp token.
    static constexpr float kTimestampStep = 0.02f;

    // Throws ModelFormatError when a file cannot be read or lacks what decoding needs.
    // config.json is optional; it gives the vocabulary size when the tokenizer lists fewer ids.
    static WhisperTokenizer load(const QString& tokenizerJsonPath, const QString& generationConfigPath,
                                 const QString& configPath = {});
    static WhisperTokenizer fromJson(const QByteArray& tokenizerJson, const QByteArray& generationConfig,
                                     const QByteArray& configJson = {});
    // What load reads of the two configuration files, read and checked as load does them, for a
    // model whose tokenizer is not at hand yet. Throws ModelFormatError.
    static void checkConfigs(const QString& generationConfigPath, const QString& configPath = {});

    // The original model a variant's config.json comes from, "owner/name": its `_name_or_path`
    // when that is such a name, otherwise told by the vocabulary size and the model width.
    // Empty when neither tells.
    static QString familyOf(const QByteArray& configJson);
    // Where the family's tokenizer.json lives under the tokenizer folder:
    // <folder>/<owner>/<name>/tokenizer.json. Throws ModelFormatError for a name that is not a
    // plain owner/name pair (it must never reach outside the folder).
    static QString tokenizerPath(const QString& tokenizerFolder, const QString& family);
    static bool isValidFamily(const QString& family);

    int vocabularySize() const { return m_vocabularySize; }

    // The bytes a text token stands for; empty for ids outside the text vocabulary.
    QByteArray bytesOf(int id) const;
    // The spelling of a special token ("<|en|>", "<|0.40|>"); empty when unknown.
    QString specialText(int id) const;
    // The text of a token sequence. Text tokens are joined as bytes before UTF-8 decoding, so a
    // character split over tokens comes out whole; specials are dropped or spelled out.
    QString decode(const std::vector<int>& ids, bool skipSpecialTokens = true) const;

    bool isMultilingual() const { return m_multilingual; }
    // Text tokens are those below end-of-text; everything from there on is special.
    bool isText(int id) const { return id >= 0 && id < m_endOfText; }
    bool isTimestamp(int id) const { return id >= timestampBegin(); }
    float timeOf(int timestampToken) const { return float(timestampToken - timestampBegin()) * kTimestampStep; }

    int endOfText() const { return m_endOfText; }
    int startOfTranscript() const { return m_startOfTranscript; }
    int startOfPrevious() const { return m_startOfPrevious; }
    int noTimestamps() const { return m_noTimestamps; }
    int noSpeech() const { return m_noSpeech; }
    int timestampBegin() const { return m_noTimestamps + 1; }
    std::optional<int> transcribeToken() const { return m_transcribe; }
    std::optional<int> translateToken() const { return m_translate; }

    // Language tokens in id order with their codes ("en").
    const std::vector<std::pair<int, QString>>& languages() const { return m_languages; }
    std::optional<int> languageToken(const QString& code) const;
    QString languageCode(int token) const;

    const std::vector<int>& suppressTokens() const { return m_suppress; }
    const std::vector<int>& beginSuppressTokens() const { return m_beginSuppress; }
    int maxInitialTimestampIndex() const { return m_maxInitialTimestampIndex; }
    int maxLength() const { return m_maxLength; }
    const std::vector<std::pair<int, int>>& alignmentHeads() const { return m_alignmentHeads; }

private:
    WhisperTokenizer() = default;

    std::vector<QByteArray> m_bytes; // by id, for text tokens
    QHash<int, QString> m_special;
    int m_vocabularySize = 0;
    bool m_multilingual = false;
    int m_endOfText = -1;
    int m_startOfTranscript = -1;
    int m_startOfPrevious = -1;
    int m_noTimestamps = -1;
    int m_noSpeech = -1;
    std::optional<int> m_transcribe, m_translate;
    std::vector<std::pair<int, QString>> m_languages;
    std::vector<int> m_suppress, m_beginSuppress;
    int m_maxInitialTimestampIndex = 50;
    int m_maxLength = 448;
    std::vector<std::pair<int, int>> m_alignmentHeads;
};

} // namespace tolvane::whisper
