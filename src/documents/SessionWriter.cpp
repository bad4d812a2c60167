/*
 * Turns a session's captures and timed words into the files of its folder and the text to paste.
 * write does the whole job on the calling thread: it aligns the words to the captures, writes
 * session.md and session.json, then draws the sheet. The async forms hand write, or the PNG
 * encoder alone, to the worker pool. makeSessionFolder has to come first, since the text files are
 * written into a folder that must already exist. Calls share the set of folder names handed out
 * and the counters that keep temporary names apart.
 */
#include "documents/SessionWriter.h"

#include "app/AppError.h"
#include "app/CapturePerf.h"
#include "app/Async.h"
#include "app/ExportError.h"
#include "app/Formatters.h"
#include "documents/SessionDocument.h"
#include "documents/SessionsFolder.h"
#include "documents/SheetLayout.h"
#include "speech/Aligner.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QCoroFuture>
#include <QImageWriter>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QStringList>
#include <algorithm>
#include <atomic>
#include <mutex>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace tolvane::SessionWriter {

namespace {

// Asks the disk to keep written files and then their folder's entries, on the worker pool, once
// the session's last file is in place: a flush of the folder holds up a rename into it.
class FlushWhenDone {
public:
    explicit FlushWhenDone(QString folder) : m_folder(std::move(folder)) { }
    // Runs when write is left by an exception too, so files already renamed into place are still
    // flushed.
    ~FlushWhenDone()
    {
        if (m_files.isEmpty())
            return;
        // The lists are copied into the task, because this object is gone by the time the pool
        // runs it.
        runInBackground([files = m_files, folder = m_folder] {
            auto flush = [](const QString& path, int flags) {
                // A path that can't be opened is skipped: the files are complete for readers by
                // now, and no caller is waiting for a result.
                const int fd = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC);
                if (fd >= 0) {
                    ::fsync(fd);
                    ::close(fd);
                }
            };
            for (const QString& file : files)
                flush(file, O_RDONLY);
            // fsync on a file doesn't cover the directory entry that the rename changed, so the
            // folder is opened and synced itself, after the contents.
            flush(folder, O_RDONLY | O_DIRECTORY);
        });
    }
    // A copy would queue the same flush a second time from its own destructor.
    FlushWhenDone(const FlushWhenDone&) = delete;
    FlushWhenDone& operator=(const FlushWhenDone&) = delete;

    // Takes the final path, after the rename, since the flush opens the file by that name.
    void add(const QString& path) { m_files.append(path); }

private:
    QString m_folder;
    QStringList m_files;
};

// Written under a name of its own beside its place and renamed over it, so no reader and no crash
// of the app ever finds half a file. The flush to the disk follows on another thread (see
// FlushWhenDone): waiting for it here, once per file, cost 5 to 180 ms on a busy disk before the
// text could be pasted.
void writeAtomically(const QString& path, const QByteArray& bytes, FlushWhenDone& flush)
{
    // Atomic because several writes may run at once on pool threads. The process id keeps two
    // running copies of the app apart: the first write of session.md in process 4211 goes to
    // ".session.md.4211.1.part".
    static std::atomic<quint64> serial = 0;
    const QFileInfo info(path);
    const QString name = info.fileName();
    const QString partPath = QDir(info.path()).filePath(
        QStringLiteral(".%1.%2.%3.part").arg(name).arg(QCoreApplication::applicationPid()).arg(++serial));
    QFile file(partPath);
    // NewOnly makes the open fail when the name exists, so another file is not written over.
    // Unbuffered lets each write below report what the system really took, instead of leaving an
    // error to show up at close.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered))
        throw AppError::fromFile(file, QStringLiteral("Couldn't open %1 for writing: %2").arg(name, file.errorString()));
    // A disk that fills during the write cuts it short without an error: the rest is written
    // again, and that write fails with the system's reason (no space left), which is what the
    // user is told.
    for (qint64 written = 0; written < bytes.size();) {
        // A short write moves the start forward: if 6 of 10 bytes were taken, the next call begins
        // at offset 6 and asks for 4. With empty bytes the loop doesn't run and an empty file is
        // put in place.
        const qint64 count = file.write(bytes.constData() + written, bytes.size() - written);
        if (count <= 0) {
            // Built before the file is closed, because closing resets the device's error string.
            const AppError error
                = AppError::fromFile(file, QStringLiteral("Couldn't write %1: %2").arg(name, file.errorString()));
            file.close();
            QFile::remove(partPath);
            throw error;
        }
        written += count;
    }
    file.close();
    // rename(2) replaces an existing file in one step, while QFile::rename refuses when the target
    // exists.
    if (::rename(QFile::encodeName(partPath).constData(), QFile::encodeName(path).constData()) != 0) {
        // Kept at once, since removing the part file may change errno.
        const int code = errno;
        QFile::remove(partPath);
        throw AppError::posix(code,
            QStringLiteral("Couldn't write %1: %2").arg(name, QString::fromLocal8Bit(std::strerror(code))));
    }
    flush.add(path);
}

// The PNG encoder, into a folder that exists.
void encodePNG(const QImage& image, const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    // QSaveFile writes to a temporary file and moves it to the path at commit, so an image that
    // was there before stays whole until then.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw ExportError(QStringLiteral("Couldn't open %1 for writing.").arg(name));
    QImageWriter writer(&file, "png");
    // The order matters: a null image or a failed encode stops before commit, and QSaveFile then
    // drops its temporary file.
    if (image.isNull() || !writer.write(image) || !file.commit())
        throw ExportError(QStringLiteral("Couldn't write %1.").arg(name));
}

// Every session folder handed out in this run.
QSet<QString>& handedOut()
{
    // Entries stay until the app ends, even when their folder is deleted. The set has no lock, so
    // makeSessionFolder must keep to one thread.
    static QSet<QString> paths;
    return paths;
}

} // namespace

// Returns at once, without waiting for the warm-up. Later calls do nothing, so makeSessionFolder
// can call it for every session.
void prepare()
{
    static std::once_flag once;
    std::call_once(once, [] {
        runInBackground([] {
            const QDateTime now = QDateTime::currentDateTime();
            // Made-up words give the rendering calls below something to work on. The results are
            // dropped and no file is written.
            const QList<TimedWord> words { { QStringLiteral("[BLANK_AUDIO]"), 0, 1 }, { QStringLiteral("ready"), 1, 2 } };
            const QList<SessionMarkdown::Section> sections {
                { 1, 1.5, framePath(1), words, { { QStringLiteral("(music)"), 2, 3 } } } };
            SessionDocument document;
            document.version = 1;
            document.startedAt = isoTimestampFormatter().string(now);
            document.words = words;
            // Storing to a volatile counts as a visible effect, so the compiler can't drop the
            // store of the sizes.
            volatile qsizetype sink = pasteText(sections, words, std::nullopt).size()
                + SessionMarkdown::render(markdownTimestampFormatter().string(now), QString(), std::nullopt, sections,
                      words, QStringLiteral("none"))
                      .size()
                + document.encode().size();
            (void)sink;
        });
    });
}

// The path is relative to the session folder. Two digits are the least, not the most: 7 gives
// "frames/07.png" and 123 gives "frames/123.png", which isFrameFileName accepts as well.
QString framePath(qint64 index)
{
    return QStringLiteral("frames/%1.png").arg(index, 2, 10, QLatin1Char('0'));
}

QString makeSessionFolder(const QDateTime& startedAt)
{
    const QString root = SessionsFolder::ensureRoot();
    const QString name = folderTimestampFormatter().string(startedAt);
    QString candidate = QDir(root).filePath(name);
    // Any kind of item takes the name, a dangling link too, and so does a folder of this run that
    // has been removed since.
    for (int n = 2; QFileInfo(candidate).exists() || QFileInfo(candidate).isSymLink() || handedOut().contains(candidate);
         ++n)
        candidate = QDir(root).filePath(name + QLatin1Char('-') + QString::number(n));
    // createDirectories accepts a folder that already exists, so it is the loop above that makes
    // sure the folder is new. With the plain name and "-2" both taken, the loop ends at "-3".
    createDirectories(candidate);
    // Recorded once the folder is there, so a failed creation doesn't use up the name, and before
    // "frames" is made, so a failure there does.
    handedOut().insert(candidate);
    createDirectories(QDir(candidate).filePath(QStringLiteral("frames")));
    prepare();
    return candidate;
}

void writePNG(const QImage& image, const QString& path)
{
    // This form makes a missing folder. The writeAsync for a single image calls encodePNG directly
    // and fails instead.
    createDirectories(QFileInfo(path).absolutePath());
    encodePNG(image, path);
}

// The temporary name stays in the frame's own folder, so the move in placeFrame doesn't cross file
// systems. For "frames/03.png" the first call gives "frames/.03.png.1.part", a form
// isFrameFileName must keep matching.
QString temporaryFramePath(const QString& framePath)
{
    static std::atomic<quint64> serial = 0;
    const QFileInfo frame(framePath);
    return QDir(frame.path()).filePath(
        QStringLiteral(".%1.%2.part").arg(frame.fileName()).arg(++serial));
}

bool placeFrame(const QString& temporaryPath, const QString& framePath)
{
    // With an error code passed in, a failed rename comes back as a value, and the caller gets
    // false instead of an exception.
    std::error_code error;
    std::filesystem::rename(std::filesystem::path(temporaryPath.toStdString()),
        std::filesystem::path(framePath.toStdString()), error);
    if (error)
        QFile::remove(temporaryPath);
    return !error;
}

bool isFrameFileName(const QString& name)
{
    // Accepts "03.png" and ".03.png.17.part" but not "3.png", as framePath pads to two digits. A
    // change to either naming method has to be made here too.
    static const QRegularExpression form(QStringLiteral("^(\\d{2,}\\.png|\\.\\d{2,}\\.png\\.\\d+\\.part)$"));
    return form.match(name).hasMatch();
}

namespace {

// Awaits work started outside the coroutine: its arguments are captured by the caller, never
// moved out of the coroutine's own parameters.
template <typename T>
QCoro::Task<T> awaitWork(QFuture<T> work)
{
    co_return co_await work;
}

} // namespace

// Not a coroutine itself: the work is handed to the pool during the call, with its own copies of
// the image and the path, so the caller's references needn't outlive it.
QCoro::Task<void> writeAsync(const QImage& image, const QString& path)
{
    return awaitWork(runInBackground([image, path] {
        CapturePerf::Interval encode("encode");
        encodePNG(image, path);
    }));
}

QCoro::Task<Saved> writeAsync(const QString& directory, const QDateTime& started, const QDateTime& ended,
    double duration, const QList<ExportGroup>& groups, const QList<TimedWord>& words,
    const std::optional<QString>& model, const std::optional<QString>& transcriptionError, bool failureInPaste)
{
    // Captures by value, which copies what the reference parameters refer to. Qt's lists, strings
    // and images share their data, so this doesn't duplicate the pixels.
    return awaitWork(runInBackground([=] {
        return write(directory, started, ended, duration, groups, words, model, transcriptionError, failureInPaste);
    }));
}

// An empty part is left out before joining, so a section with a closing note alone doesn't start
// with a stray space.
QString sectionText(const QList<TimedWord>& words, const QList<TimedWord>& closingNote)
{
    QStringList parts;
    for (const QString& text : { TimedWord::joinedText(words), TimedWord::joinedText(closingNote) }) {
        if (!text.isEmpty())
            parts << text;
    }
    return parts.join(QLatin1Char(' '));
}

// Judged by the joined text, not by the number of words: a section whose words join to nothing
// counts as having none. An empty list gives false.
bool hasSectionText(const QList<SessionMarkdown::Section>& sections)
{
    return std::any_of(sections.begin(), sections.end(), [](const SessionMarkdown::Section& section) {
        return !sectionText(section.words, section.closingNote).isEmpty();
    });
}

// With sections, each block carries its capture's own number, and a capture without text is
// skipped without renumbering, so "1. " may be followed by "3. ". The plain transcript is used
// when there are no sections at all, not when their texts are empty.
QString pasteText(const QList<SessionMarkdown::Section>& sections, const QList<TimedWord>& sortedWords,
    const std::optional<QString>& transcriptionError)
{
    QStringList blocks;
    if (!sections.isEmpty()) {
        for (const SessionMarkdown::Section& section : sections) {
            const QString text = sectionText(section.words, section.closingNote);
            if (!text.isEmpty())
                blocks << QString::number(section.index) + QStringLiteral(". ") + text;
        }
    } else {
        const QString transcript = TimedWord::joinedText(sortedWords);
        if (!transcript.isEmpty())
            blocks << transcript;
    }
    // Added last, so it follows whatever text was recognised, and stands alone when there was
    // none. An empty message adds nothing.
    if (transcriptionError && !transcriptionError->isEmpty())
        blocks << QStringLiteral("Transcription failed: ") + *transcriptionError;
    return blocks.join(QStringLiteral("\n\n"));
}

Saved write(const QString& directory, const QDateTime& started, const QDateTime& ended, double duration,
    const QList<ExportGroup>& groups, const QList<TimedWord>& words, const std::optional<QString>& model,
    const std::optional<QString>& transcriptionError, bool failureInPaste)
{
    QList<double> marks;
    for (const ExportGroup& group : groups)
        marks.append(group.committedAt);
    // A negative length is raised to 0 before it reaches the aligner.
    const QList<Aligner::Group> aligned = Aligner::align(words, marks, std::max(0.0, duration));

    QList<SessionMarkdown::Section> sections;
    QList<GroupDocument> groupDocuments;
    for (qsizetype i = 0; i < groups.size(); ++i) {
        const ExportGroup& g = groups[i];
        // Groups and aligned results are matched by position, so align must answer an entry for
        // every mark, in the order of the marks.
        const Aligner::Group& a = aligned[i];
        const QString imagePath = framePath(g.index);
        sections.append(SessionMarkdown::Section { g.index, g.committedAt, imagePath, a.words, a.closingNote });
        QList<ShapeRecord> records;
        for (const AnnotationShape& shape : g.shapes)
            records.append(ShapeRecord::fromShape(shape));
        groupDocuments.append(
            GroupDocument { g.index, g.committedAt, imagePath, g.display, records, a.words, a.closingNote });
    }

    QList<TimedWord> sortedWords = words;
    // Stable, so words with the same start keep the order they came in. The sorted copy serves the
    // paste text and session.md, while session.json gets the words in their original order.
    std::stable_sort(sortedWords.begin(), sortedWords.end(),
        [](const TimedWord& a, const TimedWord& b) { return a.start < b.start; });

    Saved saved;
    saved.directory = directory;
    saved.pasteText = pasteText(sections, sortedWords, failureInPaste ? transcriptionError : std::nullopt);
    saved.notes = SessionMarkdown::render(markdownTimestampFormatter().string(started),
        markdownTimestampFormatter().string(ended), model, sections, sortedWords, transcriptionError);
    const QDir folder(directory);
    // Its destructor runs when write is left, so the flush is queued after the sheet has been
    // drawn. The sheet isn't in its list: it goes through QSaveFile, not writeAtomically.
    FlushWhenDone flush(folder.absolutePath());
    writeAtomically(folder.filePath(QStringLiteral("session.md")), saved.notes.toUtf8(), flush);

    SessionDocument document;
    document.version = 1;
    document.startedAt = isoTimestampFormatter().string(started);
    document.endedAt = isoTimestampFormatter().string(ended);
    document.coordinateSpace = SessionDocument::displayPointsSpace;
    document.model = model;
    document.transcriptionError = transcriptionError;
    document.words = words;
    document.groups = groupDocuments;
    writeAtomically(folder.filePath(QStringLiteral("session.json")), document.encode(), flush);

    CapturePerf::Interval thumbnail("thumbnail");
    QList<QImage> images;
    for (const ExportGroup& group : groups)
        images.append(group.image);
    // Captions are drawn for the whole sheet as soon as one section has text, and otherwise for no
    // tile. Without groups the image list is empty, render answers none and sheetPath stays unset.
    if (const auto sheet = SheetLayout::render(images, marks, SheetMetrics::standard(), hasSectionText(sections))) {
        const QString sheetPath = folder.filePath(QStringLiteral("sheet.png"));
        // If this throws, the caller gets no Saved, while session.md and session.json are already
        // in place.
        writePNG(*sheet, sheetPath);
        saved.sheetPath = sheetPath;
    }
    return saved;
}

} // namespace tolvane::SessionWriter
