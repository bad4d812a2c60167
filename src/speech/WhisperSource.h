#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <optional>
#include <variant>

namespace tolvane {

class UserDefaults;

// Where the Whisper engine takes its model from, as the settings select it.
struct WhisperSource {
    struct BuiltIn {
        QString variant;
        QString repo;
        bool operator==(const BuiltIn&) const = default;
    };
    struct Folder {
        QUrl url;
        QString label;
        std::optional<QByteArray> bookmark;
        bool operator==(const Folder&) const = default;
    };
    struct HuggingFace {
        QString repo;
        QString variant;
        bool operator==(const HuggingFace&) const = default;
    };

    std::variant<BuiltIn, Folder, HuggingFace> value;

    bool operator==(const WhisperSource&) const = default;

    static WhisperSource builtIn(QString variant, QString repo) { return { BuiltIn { std::move(variant), std::move(repo) } }; }
    static WhisperSource folder(QUrl url, QString label, std::optional<QByteArray> bookmark)
    {
        return { Folder { std::move(url), std::move(label), std::move(bookmark) } };
    }
    static WhisperSource huggingFace(QString repo, QString variant)
    {
        return { HuggingFace { std::move(repo), std::move(variant) } };
    }

    static WhisperSource current(const UserDefaults& defaults);

    // The repository to download from; the default Whisper repository for a folder.
    QString repository() const;
    // The variant to look up or download; empty for a folder.
    QString variant() const;

    const BuiltIn* asBuiltIn() const { return std::get_if<BuiltIn>(&value); }
    const Folder* asFolder() const { return std::get_if<Folder>(&value); }
    const HuggingFace* asHuggingFace() const { return std::get_if<HuggingFace>(&value); }
};

} // namespace tolvane
