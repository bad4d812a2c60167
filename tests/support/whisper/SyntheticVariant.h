#pragma once

// A runnable variant folder: a published program (from the shared model descriptions) with
// synthetic weights, its config files, and a tokenizer.json covering every text id, so that
// decoded tokens come out as words. Header-only: the benchmarks use it too.
#include "support/whisper/SyntheticModel.h"
#include "support/whisper/SyntheticTokenizer.h"
#include "support/whisper/SyntheticWeights.h"
#include "whisper/WhisperTokenizer.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace tolvane::test {

// Writes <folder> as a copy of the published variant (e.g. "openai_whisper-tiny.en") with
// synthetic weights. False when the published descriptions are not on this machine.
inline bool writeSyntheticVariant(const QString& published, const QString& folder)
{
    const QString source = publishedWhisperModels() + "/" + published;
    if (publishedWhisperModels().isEmpty() || !QDir(source).exists())
        return false;
    QDir().mkpath(folder);
    for (const char* bundle : { "MelSpectrogram", "AudioEncoder", "TextDecoder" }) {
        QFile mil(source + "/" + bundle + ".mlmodelc/model.mil");
        if (!mil.open(QIODevice::ReadOnly))
            return false;
        writeSyntheticBundle(folder, bundle, mil.readAll(), publishedBlobValue);
    }
    for (const char* file : { "config.json", "generation_config.json" }) {
        QFile::remove(folder + "/" + file);
        QFile::copy(source + "/" + file, folder + "/" + file);
    }
    return true;
}

// A byte-level tokenizer.json whose text ids below `endOfText` are the 256 bytes and then the
// words " w256", " w257" …; the special tokens come from generation_config.json.
inline QByteArray wideTokenizerJson(int endOfText = 50256)
{
    QJsonObject vocab;
    for (int b = 0; b < 256; ++b)
        vocab.insert(byteLevelSpelling(QByteArray(1, char(b))), b);
    for (int id = 256; id < endOfText; ++id)
        vocab.insert(byteLevelSpelling(" w" + QByteArray::number(id)), id);
    const QJsonObject model { { "type", "BPE" }, { "vocab", vocab }, { "merges", QJsonArray() } };
    return QJsonDocument(QJsonObject { { "model", model } }).toJson(QJsonDocument::Compact);
}

inline void writeFileBytes(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
}

// tiny.en with synthetic weights and the wide tokenizer in the models folder, where a download
// would put them. False when the published descriptions are not on this machine.
inline bool installSyntheticTinyEn(const QString& models)
{
    if (!writeSyntheticVariant("openai_whisper-tiny.en", models + "/argmaxinc/whisperkit-coreml/openai_whisper-tiny.en"))
        return false;
    writeFileBytes(whisper::WhisperTokenizer::tokenizerPath(models, "openai/whisper-tiny.en"), wideTokenizerJson());
    return true;
}

} // namespace tolvane::test
