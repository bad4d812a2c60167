/*
 * Binds the three MIL programs of a Whisper model (mel spectrogram, encoder, decoder) to one
 * WhisperWeights, finding weights partly by walking the graph and partly by name. Graph wraps one
 * program, tells who produces or reads a value, and counts the weights handed out so that
 * leftovers can be refused. Smaller weights are taken at once, while large matrices are noted as
 * PendingMatrix entries under the address of their destination and read last. The weights must
 * therefore not be moved or resized between noting and reading. Loading and checking share one
 * path and differ in whether the weights' bytes are read.
 */
#include "whisper/WhisperBinder.h"

#include "app/ExportError.h"
#include "whisper/HalfKernels.h"
#include "whisper/WorkerPool.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>
#include <malloc.h>
#include <map>
#include <regex>
#include <set>

namespace tolvane::whisper {

namespace {

using W = WhisperWeights;

// Carries only the description: loadOrCheck sets it into a sentence that names the folder and adds
// the full stop, so messages here end without one.
[[noreturn]] void unrecognised(const std::string& what)
{
    throw ModelFormatError(what);
}

// The message is built at every call, also when the check passes, so its expressions must be valid
// in both cases; takeLater, for instance, guards against a null type inside its message.
void require(bool ok, const std::string& what)
{
    if (!ok)
        unrecognised(what);
}

std::string shapeText(const std::vector<int64_t>& s)
{
    std::string t = "[";
    for (size_t i = 0; i < s.size(); ++i)
        t += (i ? ", " : "") + std::to_string(s[i]);
    return t + "]";
}

// One bundle's graph as the binder walks it: who uses which value, and which weights were bound.
class Graph {
public:
    // Indexes the inputs of the whole program up front, finishing one operation before the next,
    // an order that note relies on. The bundle is held by reference and must outlive the graph.
    Graph(const ModelBundle& bundle, const char* label, WeightReading reading)
        : m_bundle(bundle), m_label(label), m_reading(reading)
    {
        for (const MilOperation& op : bundle.mainFunction().operations)
            for (const auto& [key, arg] : op.inputs)
                note(arg, op);
    }

    const ModelBundle& bundle() const { return m_bundle; }
    const std::vector<MilOperation>& operations() const { return m_bundle.mainFunction().operations; }

    // A value nobody reads, or a name the graph lacks, gives a shared empty list, so callers can
    // test size() directly.
    const std::vector<const MilOperation*>& consumers(const std::string& value) const
    {
        static const std::vector<const MilOperation*> none;
        auto it = m_consumers.find(value);
        return it == m_consumers.end() ? none : it->second;
    }

    // The binder's step forward through the graph. A second reader or another operation type means
    // the structure differs from the expected one, so it stops instead of picking a path.
    const MilOperation& onlyConsumer(const std::string& value, const char* type) const
    {
        const auto& users = consumers(value);
        require(users.size() == 1 && users[0]->type == type,
                label() + ": '" + value + "' should feed exactly one " + type);
        return *users[0];
    }

    const MilOperation* producer(const std::string& value) const { return m_bundle.producer(value); }

    // Gives the name of the value read, not its contents; an input that is present but not a plain
    // name, such as an inline constant, is refused like a missing one.
    std::string argument(const MilOperation& op, const char* key) const
    {
        const MilArgument* arg = op.input(key);
        require(arg && arg->kind == MilArgument::Kind::name,
                label() + ": line " + std::to_string(op.line) + ": " + op.type + " has no '" + key + "' value");
        return arg->name;
    }

    // Absent and malformed are kept apart: a missing input gives nullopt, one that is present but
    // not a name still throws through argument.
    std::optional<std::string> optionalArgument(const MilOperation& op, const char* key) const
    {
        const MilArgument* arg = op.input(key);
        if (!arg)
            return std::nullopt;
        return argument(op, key);
    }

    // A weight constant, counted as one bound use; zeros of its shape when the bytes stay unread.
    DenseTensor take(const std::string& name, std::vector<int64_t> shape)
    {
        require(m_bundle.isConstant(name), label() + ": '" + name + "' should be a weight constant");
        DenseTensor t;
        if (m_reading == WeightReading::values) {
            t = m_bundle.constant(name);
        } else {
            t.shape = m_bundle.checkConstant(name);
            int64_t count = 1;
            for (int64_t d : t.shape)
                count *= d;
            // The vector is as long as a real one, so bindNorm and the bias folding can index it
            // the same way in a shape check. A negative product gives an empty vector instead of a
            // huge size.
            t.values.assign(size_t(std::max<int64_t>(count, 0)), 0.0f);
        }
        require(t.shape == shape, label() + ": '" + name + "' has the shape " + shapeText(t.shape) + ", expected "
                                      + shapeText(shape));
        // One call counts as one use, so a weight read by two operations must be taken or counted
        // twice for checkAllBound to pass.
        ++m_bound[name];
        return t;
    }

    // A large weight constant, counted as one bound use but read only once the weights' layout
    // is known (see PendingMatrix).
    struct Later {
        std::string name;
        int rows = 0;
        int cols = 0;
    };
    Later takeLater(const std::string& name, std::vector<int64_t> shape)
    {
        require(m_bundle.isConstant(name), label() + ": '" + name + "' should be a weight constant");
        const MilType* type = m_bundle.typeOf(name);
        require(type && type->shape == shape, label() + ": '" + name + "' has the shape "
                                                  + shapeText(type ? type->shape : std::vector<int64_t> {}) + ", expected "
                                                  + shapeText(shape));
        ++m_bound[name];
        // The dimensions after the first are flattened into one row: a convolution weight [1280,
        // 128, 1, 3] becomes 1280 rows of 128 · 1 · 3 = 384 values. The max keeps an empty first
        // dimension from dividing by zero.
        const int64_t count = type->elementCount();
        return { name, int(shape.at(0)), int(count / std::max<int64_t>(shape.at(0), 1)) };
    }

    // For a further use of a weight already taken, as with the token embedding that also serves as
    // the logits matrix.
    void countUse(const std::string& name) { ++m_bound[name]; }

    // Inline scalars (strides, epsilon …).
    std::vector<float> literal(const std::string& name) const
    {
        // Values are read here in a shape check too, because strides and padding decide whether
        // the graph is accepted.
        require(m_bundle.isConstant(name), label() + ": '" + name + "' should be a constant");
        return m_bundle.constant(name).values;
    }

    // Every weight the graph reads from the weight file was bound once per use.
    void checkAllBound() const
    {
        // Has to run after the whole graph is bound, as a weight not yet taken counts as a
        // mismatch. Uses are counted in operations: a weight read by two of them but taken once
        // fails with 2 against 1. Constants written inline in the program are skipped and need no
        // binding.
        for (const MilOperation& op : operations()) {
            if (op.type != "const" && op.type != "constexpr_lut_to_dense")
                continue;
            const std::string& name = op.outputs.at(0).name;
            const MilArgument* val = op.attribute("val");
            const bool fromFile = op.type == "constexpr_lut_to_dense" || (val && val->kind == MilArgument::Kind::constant && val->constant.value.blob);
            if (!fromFile)
                continue;
            const int uses = int(consumers(name).size());
            auto it = m_bound.find(name);
            const int bound = it == m_bound.end() ? 0 : it->second;
            require(bound == uses, label() + ": the weight '" + name + "' is used " + std::to_string(uses)
                                       + " times by the graph but bound " + std::to_string(bound) + " times");
        }
    }

    std::string label() const { return m_label; }

private:
    void note(const MilArgument& arg, const MilOperation& op)
    {
        if (arg.kind == MilArgument::Kind::name) {
            auto& list = m_consumers[arg.name];
            // An operation that names a value twice, such as mul(x, x), is listed once. Looking at
            // the last entry is enough because the constructor notes one operation completely
            // before the next.
            if (list.empty() || list.back() != &op)
                list.push_back(&op);
        }
        // An argument can be a list of further arguments; without the recursion an operation that
        // reads a value through a list would be missing from its consumers.
        for (const auto& item : arg.items)
            note(item, op);
    }

    const ModelBundle& m_bundle;
    std::string m_label;
    WeightReading m_reading;
    // The pointers lead into the bundle's own operation list, and the lists keep program order.
    std::map<std::string, std::vector<const MilOperation*>> m_consumers;
    std::map<std::string, int> m_bound;
};

// Both sides are row-major. With 2 rows and 3 columns, the value at row 0, column 2 moves from m[0
// · 3 + 2] = m[2] to t[2 · 2 + 0] = t[4].
std::vector<float> transpose(const std::vector<float>& m, int rows, int cols)
{
    std::vector<float> t(m.size());
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            t[size_t(c) * rows + r] = m[size_t(r) * cols + c];
    return t;
}

// A matrix bound by name and read from the weight file only once the weights' layout is known:
// at half precision straight into its place in the fp16 store, a block of rows at a time, so no
// fp32 copy of the model exists at once (it would be twice the loaded size), with the pages of
// the mapped file it came from let go as it goes.
struct PendingMatrix {
    // Not owned; the bundle must stay loaded until the matrix has been read.
    const ModelBundle* bundle = nullptr;
    Graph::Later source;
    // A low-rank branch folded in: W + B·A, with A [rank × cols] and B [rows × rank].
    std::shared_ptr<const std::pair<Linear, Linear>> lowRank;

    // Widened before the multiplication, so a large matrix does not overflow int.
    size_t count() const { return size_t(source.rows) * size_t(source.cols); }

    // Rows [r0, r1) in fp32 into out.
    void readRows(int r0, int r1, float* out) const
    {
        // out needs room for (r1 − r0) · cols values. The 64-bit cols also makes the offsets into
        // the matrix 64-bit.
        const int64_t cols = source.cols;
        bundle->constantRange(source.name, r0 * cols, r1 * cols, out);
        if (lowRank) {
            const auto& [a, b] = *lowRank;
            for (int o = r0; o < r1; ++o) {
                float* row = out + size_t(o - r0) * size_t(cols);
                for (int r = 0; r < a.out; ++r) {
                    // Row o of B weighs the rows of A: at rank 2, row o gains B[o][0] · A[0] +
                    // B[o][1] · A[1]. Only the rows asked for are formed, so B·A never exists as a
                    // whole matrix.
                    const float bw = b.weight[size_t(o) * b.in + r];
                    const float* arow = a.weight.data() + size_t(r) * a.in;
                    for (int64_t i = 0; i < cols; ++i)
                        row[i] += bw * arow[i];
                }
            }
        }
        // Comes after the values are in out, since the pages of these rows are given up here.
        bundle->releaseConstant(source.name, r0 * cols, r1 * cols);
    }

    // Runs fn(first row, rows, their fp32 values) over the matrix in blocks of about 64K values
    // on the engine's threads.
    template<typename Fn>
    void forEachBlock(Fn&& fn) const
    {
        // With 1280 columns this gives 65536 / 1280 = 51 rows to a block; a row longer than 64K
        // values still makes a block of one row.
        const size_t rowsPerBlock = std::max<size_t>(1, (size_t(1) << 16) / size_t(std::max(source.cols, 1)));
        WorkerPool::parallelFor(size_t(source.rows), rowsPerBlock, [&](size_t begin, size_t end) {
            // One buffer per thread, reused from block to block, so fn must not keep the pointer
            // it is given. As fn may run on several threads at once, it should write nothing but
            // its own rows.
            thread_local std::vector<float> scratch;
            // Splitting the range again keeps the buffer at one block's size even when a range
            // spans several blocks.
            for (size_t r0 = begin; r0 < end; r0 += rowsPerBlock) {
                const size_t r1 = std::min(end, r0 + rowsPerBlock);
                scratch.resize((r1 - r0) * size_t(source.cols));
                readRows(int(r0), int(r1), scratch.data());
                fn(r0, r1 - r0, scratch.data());
            }
        });
        // The pages shared by two blocks.
        bundle->releaseConstant(source.name, 0, int64_t(count()));
    }

    void readSingle(std::vector<float>& into) const
    {
        // Sized before the blocks run, because they write straight into their place through
        // data().
        into.resize(count());
        forEachBlock([&](size_t r0, size_t rows, const float* values) {
            std::copy_n(values, rows * size_t(source.cols), into.data() + r0 * size_t(source.cols));
        });
    }

    void readHalf(std::span<uint16_t> into) const
    {
        // into must already hold count() values; the binder compares the two sizes before it calls
        // this.
        forEachBlock([&](size_t r0, size_t rows, const float* values) {
            half::fromFloat(values, into.data() + r0 * size_t(source.cols), rows * size_t(source.cols));
        });
    }
};

// Where each bound matrix comes from, by the address of its fp32 values in the finished weights.
using PendingMatrices = std::map<std::vector<float>*, PendingMatrix>;

void checkConvSettings(Graph& g, const MilOperation& conv, int stride, int pad)
{
    const auto strides = g.literal(g.argument(conv, "strides"));
    // The signal runs along the last axis with kernels of height 1, so the height stride may be
    // either 1 or the same as the width stride.
    require(strides.size() == 2 && (strides[0] == 1 || strides[0] == float(stride)) && strides[1] == float(stride),
            g.label() + ": line " + std::to_string(conv.line) + ": unexpected convolution strides");
    if (auto padName = g.optionalArgument(conv, "pad")) {
        const auto pads = g.literal(*padName);
        // The first two pads belong to the height and the last two to the width: pad = 1 demands
        // [0, 0, 1, 1].
        require(pads.size() == 4 && pads[0] == 0 && pads[1] == 0 && pads[2] == float(pad) && pads[3] == float(pad),
                g.label() + ": line " + std::to_string(conv.line) + ": unexpected convolution padding");
    }
    if (auto groups = g.optionalArgument(conv, "groups"))
        require(g.literal(*groups) == std::vector<float> { 1 }, g.label() + ": grouped convolution");
    if (auto dil = g.optionalArgument(conv, "dilations"))
        require(g.literal(*dil) == std::vector<float> { 1, 1 }, g.label() + ": dilated convolution");
}

// The normalisation before a projection: a batch_norm (the affine part) over a layer_norm or its
// unrolled form; folded to scale and shift.
Norm bindNorm(Graph& g, const std::string& value)
{
    const MilOperation* bn = g.producer(value);
    require(bn && bn->type == "batch_norm", g.label() + ": '" + value + "' should come from a batch_norm");
    const MilOperation* inner = g.producer(g.argument(*bn, "x"));
    require(inner && (inner->type == "layer_norm" || inner->type == "mul"),
            g.label() + ": the batch_norm at line " + std::to_string(bn->line) + " should follow a normalisation");
    // Its own scale or shift would be lost, as the folded Norm takes its numbers from the
    // batch_norm alone.
    if (inner->type == "layer_norm")
        require(!inner->input("gamma") && !inner->input("beta"),
                g.label() + ": a layer_norm with its own scale at line " + std::to_string(inner->line));
    const MilType* type = g.bundle().typeOf(value);
    require(type && type->shape.size() == 4, g.label() + ": a normalisation of unexpected rank");
    const int64_t d = type->shape[1];
    const auto mean = g.take(g.argument(*bn, "mean"), { d }).values;
    const auto variance = g.take(g.argument(*bn, "variance"), { d }).values;
    // Without gamma or beta in the graph these defaults multiply by 1 and add 0.
    std::vector<float> gamma(size_t(d), 1.0f), beta(size_t(d), 0.0f);
    if (auto name = g.optionalArgument(*bn, "gamma"))
        gamma = g.take(*name, { d }).values;
    if (auto name = g.optionalArgument(*bn, "beta"))
        beta = g.take(*name, { d }).values;
    float epsilon = 1e-5f;
    if (auto name = g.optionalArgument(*bn, "epsilon"))
        epsilon = g.literal(*name).at(0);
    Norm n;
    n.scale.resize(size_t(d));
    n.shift.resize(size_t(d));
    for (int64_t i = 0; i < d; ++i) {
        // gamma · (x − mean) / sqrt(variance + epsilon) + beta is rewritten as scale · x + shift.
        // With gamma 6, mean 2, variance 4, beta 1 and a negligible epsilon, scale is 6 / 2 = 3
        // and shift is 1 − 2 · 3 = −5; x = 4 gives 7 either way.
        n.scale[i] = float(double(gamma[i]) / std::sqrt(double(variance[i]) + epsilon));
        n.shift[i] = float(beta[i] - double(mean[i]) * n.scale[i]);
    }
    return n;
}

// A projection on its way from the graph to its layer. The input name is kept so that the
// normalisation before it can be found and a low-rank branch can be matched to it.
struct Projection {
    const MilOperation* conv = nullptr;
    Linear linear; // its weight read later, from `weight`
    PendingMatrix weight;
    std::string input; // the value it reads
};

// "L3 self_attn q", "L0 fc1" … from a projection's weight name.
const std::regex kProjection(R"(^layers_(\d+)_(?:(self_attn|encoder_attn)_(q|k|v|o)_proj|(fc1|fc2))_(pretrained_)?weight_to_fp16(_palettized)?$)");
// Groups 1 to 4 mean the same as in kProjection, so keyOf gives a branch the key of the projection
// it belongs to.
const std::regex kLowRankA(R"(^layers_(\d+)_(?:(self_attn|encoder_attn)_(q|k|v|o)_proj|(fc1|fc2))_loraA_weight_to_fp16(_palettized)?$)");

// layers_3_self_attn_q_proj_weight_to_fp16 gives "3 self_attn q", and layers_0_fc1_weight_to_fp16
// gives "0 fc1". The bare number comes first because layerCount parses it back from there.
std::string keyOf(const std::smatch& m)
{
    return m[1].str() + " " + (m[4].matched ? m[4].str() : m[2].str() + " " + m[3].str());
}

// A 1×1 convolution as a linear layer; its weight is read now, or left to `later` when given.
Linear pointwise(Graph& g, const MilOperation& conv, PendingMatrix* later = nullptr)
{
    checkConvSettings(g, conv, 1, 0);
    const std::string weightName = g.argument(conv, "weight");
    const MilType* wt = g.bundle().typeOf(weightName);
    require(wt && wt->shape.size() == 4 && wt->shape[2] == 1 && wt->shape[3] == 1,
            g.label() + ": '" + weightName + "' is not a 1×1 convolution");
    Linear l;
    l.out = int(wt->shape[0]);
    l.in = int(wt->shape[1]);
    // With `later` the shape is checked and the use counted now, but l.weight stays empty until
    // the matrix is read.
    if (later)
        *later = { &g.bundle(), g.takeLater(weightName, wt->shape), nullptr };
    else
        l.weight = g.take(weightName, wt->shape).values;
    // Zeros rather than an empty vector when there is no bias, because folding a low-rank branch
    // adds into it.
    l.bias.assign(size_t(l.out), 0.0f);
    if (auto bias = g.optionalArgument(conv, "bias"))
        l.bias = g.take(*bias, { l.out }).values;
    return l;
}

// Every projection of the graph, keyed by layer and role, with low-rank branches folded in.
std::map<std::string, Projection> bindProjections(Graph& g, std::set<const MilOperation*>& seenConvs)
{
    std::map<std::string, Projection> result;
    std::map<std::string, const MilOperation*> lowRankA;
    // Low-rank A convolutions are set aside in this first pass, as their projection may stand
    // later in the program. Convolutions matching neither pattern are passed over here and left
    // for requireAllConvsKnown to judge.
    for (const MilOperation& op : g.operations()) {
        if (op.type != "conv")
            continue;
        const std::string weightName = g.argument(op, "weight");
        std::smatch m;
        if (std::regex_match(weightName, m, kLowRankA)) {
            require(lowRankA.emplace(keyOf(m), &op).second, g.label() + ": two low-rank branches for " + keyOf(m));
            continue;
        }
        if (!std::regex_match(weightName, m, kProjection))
            continue;
        const std::string key = keyOf(m);
        Projection p;
        p.conv = &op;
        p.input = g.argument(op, "x");
        p.linear = pointwise(g, op, &p.weight);
        require(result.emplace(key, std::move(p)).second, g.label() + ": two weights for " + key);
        seenConvs.insert(&op);
    }
    for (const auto& [key, aConv] : lowRankA) {
        auto it = result.find(key);
        require(it != result.end(), g.label() + ": a low-rank branch without its projection (" + key + ")");
        Projection& p = it->second;
        require(g.argument(*aConv, "x") == p.input, g.label() + ": the low-rank branch of " + key + " reads another value");
        // B is found through the graph, not by its name: it is the one convolution that reads A's
        // output.
        const MilOperation& bConv = g.onlyConsumer(aConv->outputs.at(0).name, "conv");
        const Linear a = pointwise(g, *aConv);
        const Linear b = pointwise(g, bConv);
        require(a.in == p.linear.in && b.out == p.linear.out && b.in == a.out,
                g.label() + ": the low-rank branch of " + key + " does not fit its projection");
        // conv(x, W) + conv(conv(x, A), B) = conv(x, W + B·A), W + B·A made as W is read
        const MilOperation& sum = g.onlyConsumer(bConv.outputs.at(0).name, "add");
        // Both outputs must meet in the same add, and nothing else may read the projection's own
        // output, because that value no longer exists once the branch is folded in.
        const auto& mainUsers = g.consumers(p.conv->outputs.at(0).name);
        require(mainUsers.size() == 1 && mainUsers[0] == &sum,
                g.label() + ": the low-rank branch of " + key + " is not added to its projection");
        p.weight.lowRank = std::make_shared<const std::pair<Linear, Linear>>(a, b);
        // A's bias passes through B before it reaches the sum, so the folded bias is W's + B's + B
        // · A's. With W's 0.5, B's 0.1, A's [1, 2] and a row [0.2, 0.3] of B, it is 0.5 + 0.1 +
        // 0.8 = 1.4.
        for (int o = 0; o < p.linear.out; ++o)
            p.linear.bias[size_t(o)] += b.bias[size_t(o)] + float(std::inner_product(
                                            a.bias.begin(), a.bias.end(), b.weight.begin() + ptrdiff_t(o) * b.in, 0.0));
        // B matched neither name pattern and A was skipped in the first pass, so without these two
        // lines requireAllConvsKnown would refuse them.
        seenConvs.insert(aConv);
        seenConvs.insert(&bConv);
    }
    return result;
}

// Moves a projection into its place in the weights and notes where its matrix comes from.
void takeProjection(std::map<std::string, Projection>& all, const std::string& key, const Graph& g, Linear& into,
                    PendingMatrices& pending)
{
    auto it = all.find(key);
    require(it != all.end(), g.label() + ": no weights for " + key);
    into = std::move(it->second.linear);
    // The key is the address of the destination, so `into` must already be where it will stay. The
    // map entry keeps its input name, but its matrix can be taken just once.
    pending[&into.weight] = std::move(it->second.weight);
}

// The highest layer number plus one, not a count of layers present. A gap shows up in the caller's
// total: layers 0 and 2 alone give 3 here, and 2 · 6 projections do not match 3 · 6.
int layerCount(const std::map<std::string, Projection>& all)
{
    int n = 0;
    for (const auto& [key, p] : all)
        n = std::max(n, std::stoi(key) + 1);
    return n;
}

void checkGelus(const Graph& g)
{
    for (const MilOperation& op : g.operations())
        if (op.type == "gelu")
            if (auto mode = g.optionalArgument(op, "mode"); mode && g.bundle().isConstant(*mode)) {
                // The mode is a string, so it is taken from the constant's own attribute; literal
                // would return floats.
                const MilOperation* c = g.producer(*mode);
                const auto& strings = c->attribute("val")->constant.value.strings;
                require(strings == std::vector<std::string> { "EXACT" },
                        g.label() + ": line " + std::to_string(op.line) + ": only the exact GELU is supported");
            }
}

void takeAttention(std::map<std::string, Projection>& all, const std::string& layer, const char* kind, const Graph& g,
                   Attention& a, PendingMatrices& pending)
{
    takeProjection(all, layer + " " + kind + " q", g, a.query, pending);
    takeProjection(all, layer + " " + kind + " k", g, a.key, pending);
    takeProjection(all, layer + " " + kind + " v", g, a.value, pending);
    takeProjection(all, layer + " " + kind + " o", g, a.out, pending);
}

// The normalisation feeding a projection (and the same one for its siblings).
Norm normBefore(Graph& g, const std::map<std::string, Projection>& all, const std::vector<std::string>& keys,
                std::set<std::string>& normsUsed)
{
    // Query, key and value of a self-attention share one normalised input; if they read different
    // values, a single Norm for the block could not stand for them.
    const std::string input = all.at(keys.front()).input;
    for (const auto& k : keys)
        require(all.at(k).input == input, g.label() + ": " + k + " reads another value than " + keys.front());
    // The recorded name is the batch_norm's output, which finalNorm later uses to tell the layers'
    // normalisations from the last one.
    require(normsUsed.insert(input).second, g.label() + ": one normalisation feeds two blocks");
    return bindNorm(g, input);
}

// Works by elimination and so has to run after normBefore has claimed the norms of all layers. An
// encoder of 4 layers uses 2 each, so 8 of its 9 batch_norms are claimed and the ninth is the
// final one.
Norm finalNorm(Graph& g, const std::set<std::string>& normsUsed)
{
    const MilOperation* last = nullptr;
    int count = 0;
    for (const MilOperation& op : g.operations())
        if (op.type == "batch_norm" && !normsUsed.count(op.outputs.at(0).name)) {
            last = &op;
            ++count;
        }
    require(count == 1, g.label() + ": expected one final normalisation, found " + std::to_string(count));
    return bindNorm(g, last->outputs.at(0).name);
}

// Catches a convolution that would otherwise be left out of the computation; it needs the set as
// bindProjections leaves it, with the low-rank branches included.
void requireAllConvsKnown(const Graph& g, const std::set<const MilOperation*>& seen)
{
    for (const MilOperation& op : g.operations())
        if (op.type == "conv")
            require(seen.count(&op), g.label() + ": line " + std::to_string(op.line) + ": a convolution the engine "
                                         + "does not know (" + g.argument(op, "weight") + ")");
}

} // namespace

// Missing or unparsable JSON yields an empty list and ends in the fallback below, so this does not
// fail on a bad configuration.
std::vector<std::pair<int, int>> alignmentHeadsFromConfig(const QByteArray& generationConfig, int layers, int heads)
{
    std::vector<std::pair<int, int>> result;
    const QJsonArray list = QJsonDocument::fromJson(generationConfig).object().value("alignment_heads").toArray();
    for (const QJsonValue& v : list) {
        const QJsonArray pair = v.toArray();
        if (pair.size() != 2)
            continue;
        // A value that is not an integer becomes −1 and is dropped by the range check along with
        // heads the model does not have.
        const int layer = pair[0].toInt(-1), head = pair[1].toInt(-1);
        if (layer >= 0 && layer < layers && head >= 0 && head < heads)
            result.emplace_back(layer, head);
    }
    // Falls back to all heads of the upper half of the layers: 4 layers of 6 heads give layers 2
    // and 3, 12 pairs in all.
    if (result.empty())
        for (int layer = layers / 2; layer < layers; ++layer)
            for (int head = 0; head < heads; ++head)
                result.emplace_back(layer, head);
    return result;
}

WhisperWeights bindWhisperWeights(const ModelBundle& melBundle, const ModelBundle& encoderBundle,
                                  const ModelBundle& decoderBundle, std::vector<std::pair<int, int>> alignmentHeads,
                                  WhisperModel::Precision precision, WeightReading reading)
{
    // The address of members of w is used as a key below, so w stays in place until the pending
    // matrices are read.
    WhisperWeights w;
    PendingMatrices pending;

    // --- encoder front end, by place
    Graph enc(encoderBundle, "AudioEncoder", reading);
    checkGelus(enc);
    const auto& encInputs = encoderBundle.mainFunction().inputs;
    require(encInputs.size() == 1 && encInputs[0].type.shape.size() == 4 && encInputs[0].type.shape[3] == 3000,
            "AudioEncoder: the input should be one spectrogram of 3000 frames");
    w.melCount = int(encInputs[0].type.shape[1]);
    const MilOperation& conv1 = enc.onlyConsumer(encInputs[0].name, "conv");
    checkConvSettings(enc, conv1, 1, 1);
    // The second convolution is looked up before the first is bound, because its weight gives the
    // model width that the first one's expected shape needs.
    const std::string conv2Weight = [&] {
        const MilOperation& gelu1 = enc.onlyConsumer(conv1.outputs.at(0).name, "gelu");
        return enc.argument(enc.onlyConsumer(gelu1.outputs.at(0).name, "conv"), "weight");
    }();
    const MilType* c2t = encoderBundle.typeOf(conv2Weight);
    require(c2t && c2t->shape.size() == 4, "AudioEncoder: the second convolution has no weight");
    const int d = w.width = int(c2t->shape[0]);
    require(d % W::kHeadWidth == 0, "AudioEncoder: the width " + std::to_string(d) + " is not a multiple of 64");
    // With a head width of 64, a model width of 1280 gives 20 heads.
    w.heads = d / W::kHeadWidth;
    pending[&w.conv1Weight] = { &encoderBundle, enc.takeLater(enc.argument(conv1, "weight"), { d, w.melCount, 1, 3 }), nullptr };
    w.conv1Bias = enc.take(enc.argument(conv1, "bias"), { d }).values;
    const MilOperation& gelu1 = enc.onlyConsumer(conv1.outputs.at(0).name, "gelu");
    const MilOperation& conv2 = enc.onlyConsumer(gelu1.outputs.at(0).name, "conv");
    checkConvSettings(enc, conv2, 2, 1);
    pending[&w.conv2Weight] = { &encoderBundle, enc.takeLater(conv2Weight, { d, d, 1, 3 }), nullptr };
    w.conv2Bias = enc.take(enc.argument(conv2, "bias"), { d }).values;
    const MilOperation& gelu2 = enc.onlyConsumer(conv2.outputs.at(0).name, "gelu");
    const MilOperation& addPositions = enc.onlyConsumer(gelu2.outputs.at(0).name, "add");
    // The operands of an add may come in either order: the positions are whichever one is not the
    // GELU's output.
    std::string positions = enc.argument(addPositions, "y");
    if (positions == gelu2.outputs.at(0).name)
        positions = enc.argument(addPositions, "x");
    // The graph stores the positions channel by channel; transposed, the width values of one audio
    // position lie next to each other.
    w.audioPositions = transpose(enc.take(positions, { 1, d, 1, W::kAudioContext }).values, d, W::kAudioContext);

    // Seeded with the two front-end convolutions, which were bound by place.
    std::set<const MilOperation*> encConvs { &conv1, &conv2 };
    auto encProjections = bindProjections(enc, encConvs);
    requireAllConvsKnown(enc, encConvs);
    const int encLayers = layerCount(encProjections);
    // Six are the four attention projections q, k, v and o plus fc1 and fc2.
    require(encLayers > 0 && encProjections.size() == size_t(encLayers) * 6,
            "AudioEncoder: expected 6 projections in each of " + std::to_string(encLayers) + " layers, found "
                + std::to_string(encProjections.size()));
    std::set<std::string> encNorms;
    // Made in place: the pending matrices are noted by where they end up.
    w.encoderLayers.resize(size_t(encLayers));
    for (int i = 0; i < encLayers; ++i) {
        const std::string L = std::to_string(i);
        EncoderLayer& layer = w.encoderLayers[size_t(i)];
        layer.attentionNorm = normBefore(enc, encProjections, { L + " self_attn q", L + " self_attn k", L + " self_attn v" }, encNorms);
        layer.mlpNorm = normBefore(enc, encProjections, { L + " fc1" }, encNorms);
        takeAttention(encProjections, L, "self_attn", enc, layer.attention, pending);
        takeProjection(encProjections, L + " fc1", enc, layer.fc1, pending);
        takeProjection(encProjections, L + " fc2", enc, layer.fc2, pending);
    }
    w.encoderNorm = finalNorm(enc, encNorms);
    // Needs the final normalisation bound first, or its weights would be reported as unused.
    enc.checkAllBound();

    // --- decoder
    Graph dec(decoderBundle, "TextDecoder", reading);
    checkGelus(dec);
    const MilType* embed = decoderBundle.typeOf("embed_tokens_weight_to_fp16");
    require(embed && embed->shape.size() == 2 && embed->shape[1] == d, "TextDecoder: no token embedding of width " + std::to_string(d));
    w.vocabulary = int(embed->shape[0]);
    pending[&w.tokenEmbedding] = { &decoderBundle, dec.takeLater("embed_tokens_weight_to_fp16", { w.vocabulary, d }), nullptr };
    w.textPositions = dec.take("embed_positions_weight_to_fp16", { W::kTextContext, d }).values;
    const MilOperation* logits = nullptr;
    // The embedding has two roles, token lookup and logits matrix; the linear operation among its
    // readers is the second.
    for (const MilOperation* op : dec.consumers("embed_tokens_weight_to_fp16"))
        if (op->type == "linear")
            logits = op;
    require(logits && dec.argument(*logits, "weight") == "embed_tokens_weight_to_fp16",
            "TextDecoder: the logits should reuse the token embedding");
    // takeLater counted one use and this adds the other, so checkAllBound accepts exactly two
    // operations reading the embedding.
    dec.countUse("embed_tokens_weight_to_fp16");
    w.logitsBias.assign(size_t(w.vocabulary), 0.0f);
    if (auto bias = dec.optionalArgument(*logits, "bias"))
        w.logitsBias = dec.take(*bias, { w.vocabulary }).values;

    std::set<const MilOperation*> decConvs;
    auto decProjections = bindProjections(dec, decConvs);
    requireAllConvsKnown(dec, decConvs);
    const int decLayers = layerCount(decProjections);
    // Ten are the encoder's six plus q, k, v and o of the cross-attention.
    require(decLayers > 0 && decProjections.size() == size_t(decLayers) * 10,
            "TextDecoder: expected 10 projections in each of " + std::to_string(decLayers) + " layers, found "
                + std::to_string(decProjections.size()));
    std::set<std::string> decNorms;
    const std::string encoderInput = "encoder_output_embeds";
    w.decoderLayers.resize(size_t(decLayers));
    for (int i = 0; i < decLayers; ++i) {
        const std::string L = std::to_string(i);
        // Keys and values come straight from the encoder, which has already normalised its output,
        // so crossNorm below is looked up for the query alone.
        require(decProjections.at(L + " encoder_attn k").input == encoderInput
                    && decProjections.at(L + " encoder_attn v").input == encoderInput,
                "TextDecoder: the cross-attention of layer " + L + " should read the encoder output");
        DecoderLayer& layer = w.decoderLayers[size_t(i)];
        layer.selfNorm = normBefore(dec, decProjections, { L + " self_attn q", L + " self_attn k", L + " self_attn v" }, decNorms);
        layer.crossNorm = normBefore(dec, decProjections, { L + " encoder_attn q" }, decNorms);
        layer.mlpNorm = normBefore(dec, decProjections, { L + " fc1" }, decNorms);
        takeAttention(decProjections, L, "self_attn", dec, layer.self, pending);
        takeAttention(decProjections, L, "encoder_attn", dec, layer.cross, pending);
        takeProjection(decProjections, L + " fc1", dec, layer.fc1, pending);
        takeProjection(decProjections, L + " fc2", dec, layer.fc2, pending);
    }
    w.decoderNorm = finalNorm(dec, decNorms);
    dec.checkAllBound();

    // --- mel filters: the constant [mels × 201] the power spectrum is multiplied by
    Graph mel(melBundle, "MelSpectrogram", reading);
    bool found = false;
    for (const MilOperation& op : mel.operations()) {
        if (op.type != "matmul")
            continue;
        const std::string x = mel.argument(op, "x");
        // Checking against the encoder's band count also ensures that the two programs belong
        // together. Other constants of this program are not bound, so checkAllBound is not called
        // for it.
        if (melBundle.isConstant(x)) {
            w.melFilters = mel.take(x, { w.melCount, W::kFftBins }).values;
            found = true;
        }
    }
    require(found, "MelSpectrogram: no mel filters of " + std::to_string(w.melCount) + " bands");

    // An empty list passes; loadOrCheck binds with one and fills in the heads afterwards.
    for (auto [layer, head] : alignmentHeads)
        require(layer >= 0 && layer < decLayers && head >= 0 && head < w.heads, "an alignment head outside the decoder");
    w.alignmentHeads = std::move(alignmentHeads);

    // --- the large matrices, now that every one has its place
    const auto pendingFor = [&](const HalfMatrixSlot& slot, size_t count) -> const PendingMatrix& {
        const auto it = pending.find(slot.single);
        require(it != pending.end() && it->second.count() == count, "a matrix the binder did not bind");
        return it->second;
    };
    // Tested before the precision, which therefore has no effect on a shape check: the slots are
    // matched to their sources and nothing is read.
    if (reading == WeightReading::shapesOnly) {
        for (const HalfMatrixSlot& slot : halfMatrixSlots(w))
            pendingFor(slot, slot.count);
    } else if (precision == WhisperModel::Precision::half) {
        fillHalfStore(w, halfMatrixSlots(w), [&](const HalfMatrixSlot& slot, std::span<uint16_t> place) {
            pendingFor(slot, place.size()).readHalf(place);
        });
    } else {
        // At single precision the keys of the map are themselves the destinations.
        for (const auto& [single, matrix] : pending)
            matrix.readSingle(*single);
    }
    return w;
}

namespace {

// The load and its check, one path: the bundles, the alignment heads, the binding and the model's
// own checks; the weights' bytes are read only for a load.
std::shared_ptr<const WhisperModel> loadOrCheck(const QString& folder, WhisperModel::Precision precision,
                                                WeightReading reading)
{
    const auto mel = ModelBundle::load(folder, "MelSpectrogram");
    const auto encoder = ModelBundle::load(folder, "AudioEncoder");
    const auto decoder = ModelBundle::load(folder, "TextDecoder");
    QByteArray config;
    QFile file(QDir(folder).filePath("generation_config.json"));
    // A file that cannot be opened, or has 16 MiB or more, leaves config empty, which leads to the
    // fallback heads and not to an error.
    if (file.open(QIODevice::ReadOnly) && file.size() < 16 * 1024 * 1024)
        config = file.readAll();
    // Only binding and the model's own checks are inside: errors from loading the bundles above
    // keep their own text.
    try {
        // Layer and head counts come from the bound weights; bind once without heads to learn them.
        WhisperWeights w = bindWhisperWeights(*mel, *encoder, *decoder, {}, precision, reading);
        w.alignmentHeads = alignmentHeadsFromConfig(config, int(w.decoderLayers.size()), w.heads);
        if (reading == WeightReading::shapesOnly) {
            // A check has no model to return; success is simply that nothing was thrown.
            WhisperModel::checkWeights(w, false);
            return nullptr;
        }
        auto model = std::make_shared<const WhisperModel>(std::move(w), precision);
        // Hand the heap's share of the load's working memory (the programs, the smaller weights
        // read twice on the way) back to the system.
        malloc_trim(0);
        return model;
    } catch (const ModelFormatError& e) {
        throw ExportError(QStringLiteral("The Whisper model in %1 has a structure this engine does not recognise: %2.")
                              .arg(folder, QString::fromStdString(e.what())));
    }
}

} // namespace

// Gives a model or throws; the null result of loadOrCheck belongs to shape checks alone.
std::shared_ptr<const WhisperModel> loadWhisperModel(const QString& folder, WhisperModel::Precision precision)
{
    return loadOrCheck(folder, precision, WeightReading::values);
}

// The result is null by design and dropped. The precision passed here does not matter, since no
// matrix is read.
void checkWhisperModel(const QString& folder)
{
    loadOrCheck(folder, WhisperModel::Precision::half, WeightReading::shapesOnly);
}

} // namespace tolvane::whisper
