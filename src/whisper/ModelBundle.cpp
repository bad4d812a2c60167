/*
 * Loads a compiled model folder and answers queries about its program's constants. open() parses
 * the program, index() records where each value of main is defined, and checkWeights() compares
 * blob references with the weight file before the bundle is handed out as const. The constant
 * queries go through constantOp() and then take one of two paths: a "const" has its values in the
 * weight file or inline, a "constexpr_lut_to_dense" is described by palette() and expanded from
 * its table. Format faults travel as ModelFormatError, which load() turns into ExportError.
 */
#include "whisper/ModelBundle.h"

#include "app/ExportError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cctype>

namespace tolvane::whisper {

namespace {

// Real programs are below 2 MB; the cap only keeps a hostile file from exhausting memory.
constexpr qint64 kMaxProgramBytes = 256 * 1024 * 1024;
constexpr qint64 kMaxMetadataBytes = 16 * 1024 * 1024;

std::vector<int64_t> parseShape(const QString& text)
{
    // "[1, 80, 1, 3000]"
    std::vector<int64_t> shape;
    // Brackets are optional and empty parts are skipped, so "[]" and "" both give an empty shape.
    // A part that is not a whole number of at least 0 throws.
    QString inner = text.trimmed();
    if (inner.startsWith('['))
        inner = inner.mid(1);
    if (inner.endsWith(']'))
        inner.chop(1);
    for (const QString& part : inner.split(',', Qt::SkipEmptyParts)) {
        bool ok = false;
        const qlonglong d = part.trimmed().toLongLong(&ok);
        if (!ok || d < 0)
            throw ModelFormatError("metadata shape '" + text.toStdString() + "' is not a list of sizes");
        shape.push_back(d);
    }
    return shape;
}

std::vector<BundleMetadata::Feature> parseFeatures(const QJsonValue& value)
{
    std::vector<BundleMetadata::Feature> result;
    // A schema that is missing or not an array gives no features, and a feature without a shape
    // gets an empty one. Of the fields only the name must be there.
    for (const QJsonValue& v : value.toArray()) {
        const QJsonObject o = v.toObject();
        BundleMetadata::Feature f;
        f.name = o.value("name").toString().toStdString();
        f.dataType = o.value("dataType").toString().toStdString();
        f.shape = parseShape(o.value("shape").toString());
        if (f.name.empty())
            throw ModelFormatError("metadata feature without a name");
        result.push_back(std::move(f));
    }
    return result;
}

QByteArray readLimited(const QString& path, qint64 limit)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw ModelFormatError("cannot open " + QFileInfo(path).fileName().toStdString() + ": "
                               + file.errorString().toStdString());
    if (file.size() > limit)
        throw ModelFormatError(QFileInfo(path).fileName().toStdString() + " is too large ("
                               + std::to_string(file.size()) + " bytes)");
    return file.readAll();
}

void checkNames(const MilArgument& arg, const auto& isDefined, const MilOperation& op)
{
    if (arg.kind == MilArgument::Kind::name && !isDefined(arg.name))
        throw ModelFormatError("line " + std::to_string(op.line) + ": '" + arg.name + "' is used before it is defined");
    for (const auto& item : arg.items)
        checkNames(item, isDefined, op);
}

} // namespace

BundleMetadata BundleMetadata::parse(const QByteArray& json)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (doc.isNull())
        throw ModelFormatError("metadata.json is not JSON: " + error.errorString().toStdString());
    QJsonObject root;
    // The description is the first element of an array or the document itself. An empty array, a
    // first element that is no object and {} all leave root empty and fail below.
    if (doc.isArray() && !doc.array().isEmpty())
        root = doc.array().first().toObject();
    else if (doc.isObject())
        root = doc.object();
    if (root.isEmpty())
        throw ModelFormatError("metadata.json holds no model description");
    BundleMetadata meta;
    meta.inputs = parseFeatures(root.value("inputSchema"));
    meta.outputs = parseFeatures(root.value("outputSchema"));
    const QJsonObject histogram = root.value("mlProgramOperationTypeHistogram").toObject();
    // Keys stay as written, opset included; opTypeOfKey() turns one into the program's spelling. A
    // count that is not a whole number reads as 0.
    for (auto it = histogram.begin(); it != histogram.end(); ++it)
        meta.opHistogram[it.key().toStdString()] = it.value().toInt();
    return meta;
}

// Turns a camel-case key into an operation type: "Ios16.constexprLutToDense" loses "Ios16.", then
// each capital becomes '_' and its small letter, giving "constexpr_lut_to_dense". A capital in
// first place gets no underscore.
std::string BundleMetadata::opTypeOfKey(std::string_view key)
{
    // Versioned ops carry their opset ("Ios16.") in front.
    if (auto dot = key.find('.'); dot != std::string_view::npos)
        key = key.substr(dot + 1);
    std::string out;
    for (size_t i = 0; i < key.size(); ++i) {
        const char c = key[i];
        if (std::isupper(static_cast<unsigned char>(c))) {
            if (i > 0)
                out.push_back('_');
            out.push_back(char(std::tolower(static_cast<unsigned char>(c))));
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Tests for the bundle's parts before opening it, so that the user learns which one is missing.
// The compiled bundle wins when both forms are present.
std::shared_ptr<const ModelBundle> ModelBundle::load(const QString& folder, const QString& name)
{
    const QDir dir(folder);
    const QString compiled = dir.filePath(name + ".mlmodelc");
    const QString package = dir.filePath(name + ".mlpackage");
    if (!QFileInfo(compiled).isDir()) {
        if (QFileInfo(package).isDir())
            throw ExportError(QStringLiteral("The model's %1 is an .mlpackage; on Linux only compiled .mlmodelc "
                                             "bundles (with model.mil and weights/weight.bin) can run.")
                                  .arg(name));
        // Both places are filled in one pass, so a "%2" in the folder's own name is left alone.
        throw ExportError(QStringLiteral("The model folder %1 has no %2.mlmodelc bundle.").arg(folder, name));
    }
    const bool hasProgram = QFileInfo(compiled + "/model.mil").isFile();
    const bool hasWeights = QFileInfo(compiled + "/weights/weight.bin").isFile();
    if (!hasProgram || !hasWeights) {
        QStringList missing;
        if (!hasProgram)
            missing << "model.mil";
        if (!hasWeights)
            missing << "weights/weight.bin";
        throw ExportError(QStringLiteral("The model's %1.mlmodelc has no %2; on Linux only bundles with a model "
                                         "program and its weights can run.")
                              .arg(name, missing.join(" and ")));
    }
    try {
        return open(compiled);
    } catch (const ModelFormatError& e) {
        throw ExportError(QStringLiteral("The model's %1.mlmodelc can't be read: %2.")
                              .arg(name, QString::fromStdString(e.what())));
    }
}

std::shared_ptr<const ModelBundle> ModelBundle::open(const QString& bundleDirectory)
{
    const QByteArray text = readLimited(bundleDirectory + "/model.mil", kMaxProgramBytes);
    auto weights = WeightFile::open(bundleDirectory + "/weights/weight.bin");
    std::shared_ptr<ModelBundle> bundle(new ModelBundle());
    try {
        bundle->m_program = parseMilProgram(std::string_view(text.constData(), size_t(text.size())));
    } catch (const ModelFormatError& e) {
        throw ModelFormatError(std::string("model.mil ") + e.what());
    }
    // The order matters: index() needs the parsed program, and checkWeights() needs the weights as
    // well as the definitions made by index().
    bundle->m_weights = std::move(weights);
    bundle->index();
    bundle->checkWeights();
    const QString metadataPath = bundleDirectory + "/metadata.json";
    // Metadata is optional, but a file that is there must parse.
    if (QFileInfo(metadataPath).isFile())
        bundle->m_metadata = BundleMetadata::parse(readLimited(metadataPath, kMaxMetadataBytes));
    return bundle;
}

// Takes the same steps as open() for parts already in memory, without metadata. weights may be
// null for a program that refers to no blob. programText is not needed after the call.
std::shared_ptr<const ModelBundle> ModelBundle::fromParts(std::string_view programText,
                                                          std::shared_ptr<const WeightFile> weights)
{
    std::shared_ptr<ModelBundle> bundle(new ModelBundle());
    bundle->m_program = parseMilProgram(programText);
    bundle->m_weights = std::move(weights);
    bundle->index();
    bundle->checkWeights();
    return bundle;
}

// Covers the main function alone. The definitions, like m_main, point into m_program, which must
// not change from then on. Inputs and outputs share one set of names, so a name stands for one
// definition.
void ModelBundle::index()
{
    m_main = m_program.function("main");
    if (!m_main)
        throw ModelFormatError("the program has no main function");
    // An input has a type but no operation; the null makes producer() return null and isConstant()
    // false for it.
    for (const MilNamedValue& input : m_main->inputs)
        if (!m_definitions.emplace(input.name, Definition { nullptr, &input.type }).second)
            throw ModelFormatError("input '" + input.name + "' is declared twice");
    auto isDefined = [this](const std::string& n) { return m_definitions.count(n) != 0; };
    for (const MilOperation& op : m_main->operations) {
        // Arguments are checked before the operation's own outputs are entered, so an operation
        // can't use its own result and values must be listed before they are needed.
        for (const auto& [key, arg] : op.inputs)
            checkNames(arg, isDefined, op);
        for (const MilNamedValue& out : op.outputs)
            if (!m_definitions.emplace(out.name, Definition { &op, &out.type }).second)
                throw ModelFormatError("line " + std::to_string(op.line) + ": '" + out.name + "' is defined twice");
    }
    for (const std::string& out : m_main->outputs)
        if (!isDefined(out))
            throw ModelFormatError("the output '" + out + "' is never defined");
}

// Reports bad weight references at load time instead of at first use. Blobs are looked at in each
// function, palettes in main alone, since typeOf() knows only main's values.
void ModelBundle::checkWeights() const
{
    for (const MilFunction& f : m_program.functions) {
        for (const MilOperation& op : f.operations) {
            for (const auto* list : { &op.inputs, &op.attributes }) {
                for (const auto& [key, arg] : *list) {
                    if (arg.kind != MilArgument::Kind::constant || !arg.constant.value.blob)
                        continue;
                    const MilBlobRef& ref = *arg.constant.value.blob;
                    if (ref.path != kWeightPath)
                        throw ModelFormatError("line " + std::to_string(op.line) + ": weights must come from "
                                               + kWeightPath + ", not '" + ref.path + "'");
                    if (!m_weights)
                        throw ModelFormatError("the program refers to weights but there is no weight file");
                    try {
                        m_weights->blobFor(ref.offset, arg.constant.type.dataType, arg.constant.type.elementCount());
                    } catch (const ModelFormatError& e) {
                        throw ModelFormatError("line " + std::to_string(op.line) + ": " + e.what());
                    }
                }
            }
            if (op.type == "constexpr_lut_to_dense" && &f == m_main) {
                try {
                    // The result is dropped; building it runs the palette's checks. at(0) and the
                    // dereference hold because the parser reads at least one output and index()
                    // has entered those of main.
                    palette(op, *typeOf(op.outputs.at(0).name));
                } catch (const ModelFormatError& e) {
                    throw ModelFormatError("line " + std::to_string(op.line) + ": " + e.what());
                }
            }
        }
    }
}

// Null for an unknown name and also for an input of main. typeOf() tells the two apart, as it is
// null for the unknown name only.
const MilOperation* ModelBundle::producer(std::string_view value) const
{
    auto it = m_definitions.find(value);
    return it == m_definitions.end() ? nullptr : it->second.op;
}

const MilType* ModelBundle::typeOf(std::string_view value) const
{
    auto it = m_definitions.find(value);
    return it == m_definitions.end() ? nullptr : it->second.type;
}

bool ModelBundle::isConstant(std::string_view value) const
{
    const MilOperation* op = producer(value);
    return op && (op->type == "const" || op->type == "constexpr_lut_to_dense");
}

// Returns the values as float, from the weight file or the literal itself. A negative
// expectedCount accepts any length, which palette() uses for its shape and table. The error
// messages begin with what.
std::vector<float> ModelBundle::literalValues(const MilArgument& arg, int64_t expectedCount, const char* what) const
{
    if (arg.kind != MilArgument::Kind::constant)
        throw ModelFormatError(std::string(what) + " is not a literal");
    const MilConstant& c = arg.constant;
    if (c.type.elementCount() != expectedCount && expectedCount >= 0)
        throw ModelFormatError(std::string(what) + " has " + std::to_string(c.type.elementCount())
                               + " elements, expected " + std::to_string(expectedCount));
    if (c.value.blob)
        return m_weights->decode(c.value.blob->offset, c.type.dataType, c.type.elementCount());
    if (c.type.dataType == MilDataType::string)
        throw ModelFormatError(std::string(what) + " is text, not numbers");
    return std::vector<float>(c.value.numbers.begin(), c.value.numbers.end());
}

// Finds the operation behind value and sets type, or throws. On return type is not null, the
// operation is one of the two constant kinds, and a "const" has the "val" attribute that callers
// dereference untested.
const MilOperation& ModelBundle::constantOp(std::string_view value, const MilType*& type) const
{
    const MilOperation* op = producer(value);
    type = typeOf(value);
    if (!op || !type)
        throw ModelFormatError("'" + std::string(value) + "' is not a constant");
    if (op->type != "const" && op->type != "constexpr_lut_to_dense")
        throw ModelFormatError("'" + std::string(value) + "' is computed by " + op->type + ", not a constant");
    if (op->type == "const" && !op->attribute("val"))
        throw ModelFormatError("constant '" + std::string(value) + "' has no value");
    return *op;
}

// Shape and count come from the value's declared type, not from the literal's own; literalValues()
// makes sure that the counts agree.
DenseTensor ModelBundle::constant(std::string_view value) const
{
    const MilType* type = nullptr;
    const MilOperation& op = constantOp(value, type);
    DenseTensor t;
    t.shape = type->shape;
    const int64_t count = type->elementCount();
    if (op.type == "const") {
        t.values = literalValues(*op.attribute("val"), count, "a constant");
        return t;
    }
    const Palette p = palette(op, *type);
    t.values = expandPalette(p.data, p.size, p.table, p.count);
    return t;
}

// Makes the checks of constant() without decoding a blob of values, and returns the declared
// shape.
std::vector<int64_t> ModelBundle::checkConstant(std::string_view value) const
{
    const MilType* type = nullptr;
    const MilOperation& op = constantOp(value, type);
    const int64_t count = type->elementCount();
    if (op.type != "const") {
        // Called for its checks; it reads the table but leaves the indices packed.
        palette(op, *type);
        return type->shape;
    }
    const MilArgument& val = *op.attribute("val");
    if (val.kind == MilArgument::Kind::constant && val.constant.value.blob) {
        // literalValues' checks, short of reading the blob (checkWeights placed it in the file).
        if (val.constant.type.elementCount() != count)
            throw ModelFormatError("a constant has " + std::to_string(val.constant.type.elementCount())
                                   + " elements, expected " + std::to_string(count));
        return type->shape;
    }
    literalValues(val, count, "a constant");
    return type->shape;
}

// Writes the elements from begin up to, not including, end, counted through the flattened tensor.
// out needs room for end - begin floats: with 4 and 7, elements 4, 5 and 6 land in out[0] to
// out[2].
void ModelBundle::constantRange(std::string_view value, int64_t begin, int64_t end, float* out) const
{
    const MilType* type = nullptr;
    const MilOperation& op = constantOp(value, type);
    const int64_t count = type->elementCount();
    if (op.type == "const") {
        const MilArgument& val = *op.attribute("val");
        if (val.kind == MilArgument::Kind::constant && val.constant.value.blob) {
            if (val.constant.type.elementCount() != count)
                throw ModelFormatError("a constant has " + std::to_string(val.constant.type.elementCount())
                                       + " elements, expected " + std::to_string(count));
            m_weights->decodeRange(val.constant.value.blob->offset, val.constant.type.dataType, count, begin, end, out);
            return;
        }
        const std::vector<float> all = literalValues(val, count, "a constant");
        // Tested before the iterator arithmetic, which is undefined outside the vector. An empty
        // range, begin == end, is allowed and writes nothing.
        if (begin < 0 || end > count || begin > end)
            throw ModelFormatError("elements " + std::to_string(begin) + " to " + std::to_string(end) + " of a constant of "
                                   + std::to_string(count));
        std::copy(all.begin() + begin, all.begin() + end, out);
        return;
    }
    const Palette p = palette(op, *type);
    expandPaletteRange(p.data, p.size, p.table, p.count, begin, end, out);
}

// Passes the stored bytes of the elements from begin up to end to the weight file's release(). An
// inline literal has no bytes there, so the call does nothing for it.
void ModelBundle::releaseConstant(std::string_view value, int64_t begin, int64_t end) const
{
    const MilType* type = nullptr;
    const MilOperation& op = constantOp(value, type);
    const MilArgument* stored = op.type == "const" ? op.attribute("val") : op.attribute("indices");
    if (!stored || stored->kind != MilArgument::Kind::constant || !stored->constant.value.blob)
        return;
    const MilConstant& c = stored->constant;
    const WeightFile::Blob blob = m_weights->blobFor(c.value.blob->offset, c.type.dataType, c.type.elementCount());
    // Bits per element: the stored type's, or a palette index's.
    const uint64_t bits = op.type == "const" ? uint64_t(milDataTypeSize(c.type.dataType)) * 8
                                             : blob.size * 8 / uint64_t(std::max<int64_t>(type->elementCount(), 1));
    // The start is rounded down and the end up to whole bytes: at 4 bits, begin 3 and end 6 cover
    // bits 12 to 24, which gives byte offsets 1 and 3. The clamps take a negative index as 0 and
    // stop at the blob's end.
    const uint64_t from = std::min<uint64_t>(uint64_t(std::max<int64_t>(begin, 0)) * bits / 8, blob.size);
    const uint64_t to = std::min<uint64_t>((uint64_t(std::max<int64_t>(end, 0)) * bits + 7) / 8, blob.size);
    m_weights->release(blob.data + from, blob.data + to);
}

// Checks a constexpr_lut_to_dense operation against type, the declared type of its output, and
// gathers what expanding it needs: packed indices, table and value count. Nothing is expanded
// here, so checkWeights() and checkConstant() can use it as a test.
ModelBundle::Palette ModelBundle::palette(const MilOperation& op, const MilType& type) const
{
    const MilArgument* indices = op.attribute("indices");
    const MilArgument* lut = op.attribute("lut");
    const MilArgument* shape = op.attribute("shape");
    if (!indices || !lut || !shape)
        throw ModelFormatError("a palettized constant needs indices, lut and shape");
    const std::vector<float> dims = literalValues(*shape, -1, "the palette's shape");
    if (dims.size() != type.shape.size())
        throw ModelFormatError("the palette's shape does not match the declared type");
    for (size_t i = 0; i < dims.size(); ++i)
        if (int64_t(dims[i]) != type.shape[i])
            throw ModelFormatError("the palette's shape does not match the declared type");
    if (lut->kind != MilArgument::Kind::constant || lut->constant.type.shape.size() != 1)
        throw ModelFormatError("the palette's lut must be a list of values");
    Palette p;
    p.table = literalValues(*lut, -1, "the palette's lut");
    // uint8 is the type of the packed bytes, not of one index: the literal's count is in bytes,
    // while p.count below is in values.
    if (indices->kind != MilArgument::Kind::constant || indices->constant.type.dataType != MilDataType::uint8)
        throw ModelFormatError("the palette's indices must be uint8");
    const MilConstant& ic = indices->constant;
    if (ic.value.blob) {
        const auto blob = m_weights->blobFor(ic.value.blob->offset, MilDataType::uint8, ic.type.elementCount());
        // Borrowed from the weight file, so the Palette must not outlive m_weights.
        p.data = blob.data;
        p.size = blob.size;
    } else {
        p.inlineBytes.assign(ic.value.numbers.begin(), ic.value.numbers.end());
        // Points into the Palette's own bytes, so data and inlineBytes must stay together.
        p.data = p.inlineBytes.data();
        p.size = p.inlineBytes.size();
    }
    p.count = type.elementCount();
    checkPalette(p.size, p.table.size(), p.count);
    return p;
}

} // namespace tolvane::whisper
