/*
 * Builds an OpenCV DNN network from a TFLite model held in memory or in a file, and runs a
 * full-range face model built that way over a picture. Flat and Table read the flat buffer with
 * bounds checks; Builder gathers buffers, tensors and operators from them, adds the layers in the
 * file's order and ends with a trial run. The file describes pictures as NHWC while OpenCV holds
 * them as NCHW, so each Value carries its layout, and reshapes and outputs convert it back. Faults
 * thrown during the reading become an error text and an empty net in readTfLiteNet.
 * lookForFullRangeFaces needs a net and the info filled by the same reading, and passes the raw
 * outputs to decodeFullRangeFaces.
 */
#include "tflitenet.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <opencv2/imgproc.hpp>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>

namespace nimbrel {

namespace {

// A fault in the file or a thing the reader does not build; caught where the reading starts.
struct ReadFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Throwing spares the nested readers from passing errors back, and noreturn lets functions that
// return a value end in a call to this.
[[noreturn]] void fail(const std::string& why)
{
    throw ReadFailure(why);
}

// A view of a flat buffer in which every read is checked against its size.
class Flat {
public:
    Flat(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    size_t size() const { return m_size; }
    // Does no check of its own: a caller that reads bytes here must first have had their range
    // accepted by need() or vector().
    const uint8_t* at(size_t pos) const { return m_data + pos; }

    // The comparison is split so that nothing wraps: pos + length could overflow, but m_size - pos
    // cannot once pos is known to be within the size. In a file of 100 bytes, position 96 with
    // length 4 passes and with length 5 fails.
    void need(uint64_t pos, uint64_t length) const
    {
        if (pos > m_size || length > m_size - pos)
            fail("the file is truncated or damaged (a reference past its end)");
    }
    template <typename T> T read(uint64_t pos) const
    {
        need(pos, sizeof(T));
        T value;
        // Copied byte by byte because a position in the file need not be aligned for T. The bytes
        // are taken in the machine's own order, so this relies on a little-endian machine, as flat
        // buffers are little-endian.
        std::memcpy(&value, m_data + pos, sizeof(T));
        return value;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
};

// A checked run of elements at an absolute position in the buffer. A length of 0 stands for an
// absent field as well as for an empty vector, so callers cannot tell the two apart.
struct Vec {
    size_t start = 0; // first element
    uint32_t length = 0;
};

// One table of a flat buffer: its fields through its vtable.
class Table {
public:
    // A table begins with a signed distance that is subtracted from its own position to find its
    // vtable: a table at 100 holding 20 has its vtable at 80. Both ranges are checked against the
    // file here, so that field() need only compare with the two sizes.
    Table(const Flat& flat, uint64_t pos) : m_flat(&flat), m_pos(pos)
    {
        const int32_t back = flat.read<int32_t>(pos);
        const int64_t vtable = int64_t(pos) - back;
        if (vtable < 0)
            fail("the file is damaged (a table's field list lies before the file)");
        m_vtable = uint64_t(vtable);
        m_vtableSize = flat.read<uint16_t>(m_vtable);
        m_objectSize = flat.read<uint16_t>(m_vtable + 2);
        // The vtable starts with two 16-bit sizes and the table with its 4-byte distance, so
        // neither can be shorter than 4 bytes.
        if (m_vtableSize < 4 || m_vtableSize % 2 != 0 || m_objectSize < 4)
            fail("the file is damaged (a table's field list is malformed)");
        flat.need(m_vtable, m_vtableSize);
        flat.need(m_pos, m_objectSize);
    }

    // The position of field `id` holding `width` bytes, or nothing where the field is absent.
    std::optional<uint64_t> field(int id, size_t width) const
    {
        // The slots follow the vtable's two sizes, so field 3 has its slot at byte 10. A vtable of
        // 10 bytes ends before that slot, which means the field is absent and is no fault.
        const uint64_t slot = 4 + 2 * uint64_t(id);
        if (slot + 2 > m_vtableSize)
            return std::nullopt;
        const uint16_t offset = m_flat->read<uint16_t>(m_vtable + slot);
        if (offset == 0)
            return std::nullopt;
        // An offset below 4 would fall on the table's own distance to its vtable. The upper bound
        // is the table's size, which the constructor has found to lie within the file.
        if (offset < 4 || uint64_t(offset) + width > m_objectSize)
            fail("the file is damaged (a field lies outside its table)");
        return m_pos + offset;
    }

    // A flat buffer may leave out a field that has its default value, so absence is normal and
    // yields the fallback.
    template <typename T> T scalar(int id, T fallback) const
    {
        const auto pos = field(id, sizeof(T));
        return pos ? m_flat->read<T>(*pos) : fallback;
    }

    // Where the object that field `id` refers to begins, or nothing.
    std::optional<uint64_t> target(int id) const
    {
        const auto pos = field(id, 4);
        if (!pos)
            return std::nullopt;
        // The distance is unsigned and counted from the field itself: a field at 40 holding 12
        // refers to 52. The sum is made in 64 bits and cannot wrap. Four bytes are then checked,
        // enough for a table's distance or a vector's count, which is what is read there next.
        const uint64_t to = *pos + m_flat->read<uint32_t>(*pos);
        m_flat->need(to, 4);
        return to;
    }

    std::optional<Table> table(int id) const
    {
        const auto to = target(id);
        if (!to)
            return std::nullopt;
        return Table(*m_flat, *to);
    }

    // The elements follow a 32-bit count. Their total size is worked out in 64 bits and checked
    // here, so a count the file cannot hold fails before a caller allocates memory by it.
    Vec vector(int id, size_t elementSize) const
    {
        const auto to = target(id);
        if (!to)
            return {};
        Vec v;
        v.length = m_flat->read<uint32_t>(*to);
        v.start = *to + 4;
        m_flat->need(v.start, uint64_t(v.length) * elementSize);
        return v;
    }

    // An absent string comes out empty, as vector() then gives length 0.
    std::string string(int id) const
    {
        const Vec v = vector(id, 1);
        return std::string(reinterpret_cast<const char*>(m_flat->at(v.start)), v.length);
    }

    std::vector<int32_t> ints(int id) const
    {
        const Vec v = vector(id, 4);
        std::vector<int32_t> out(v.length);
        for (uint32_t i = 0; i < v.length; ++i)
            out[i] = m_flat->read<int32_t>(v.start + 4 * uint64_t(i));
        return out;
    }

    // The tables a vector of tables refers to.
    std::vector<Table> tables(int id) const
    {
        const Vec v = vector(id, 4);
        std::vector<Table> out;
        out.reserve(v.length);
        for (uint32_t i = 0; i < v.length; ++i) {
            // Each element is a distance from its own slot, not from the vector's start: a slot at
            // 60 holding 30 refers to a table at 90. The Table constructor checks the position
            // reached.
            const uint64_t slot = v.start + 4 * uint64_t(i);
            const uint64_t to = slot + m_flat->read<uint32_t>(slot);
            out.emplace_back(*m_flat, to);
        }
        return out;
    }

private:
    // Not owned: the Flat and the bytes below it must outlive each Table, including the copies
    // kept in Operator::options.
    const Flat* m_flat;
    uint64_t m_pos;
    uint64_t m_vtable = 0;
    uint16_t m_vtableSize = 0;
    uint16_t m_objectSize = 0;
};

// The operations built, by their codes in the format.
enum Op : int32_t {
    OpAdd = 0,
    OpAveragePool = 1,
    OpConcatenation = 2,
    OpConv = 3,
    OpDepthwiseConv = 4,
    OpDequantize = 6,
    OpLogistic = 14,
    OpMaxPool = 17,
    OpRelu = 19,
    OpRelu6 = 21,
    OpReshape = 22,
    OpResizeBilinear = 23,
    OpPad = 34,
};

// Knows more operations than add() builds, so that a refusal can name what the model asks for. A
// code not listed comes out as a number, such as "operation 77".
std::string opName(int32_t code)
{
    static const std::map<int32_t, const char*> names = {
        {0, "ADD"}, {1, "AVERAGE_POOL_2D"}, {2, "CONCATENATION"}, {3, "CONV_2D"}, {4, "DEPTHWISE_CONV_2D"},
        {5, "DEPTH_TO_SPACE"}, {6, "DEQUANTIZE"}, {8, "FLOOR"}, {9, "FULLY_CONNECTED"}, {14, "LOGISTIC"},
        {17, "MAX_POOL_2D"}, {18, "MUL"}, {19, "RELU"}, {21, "RELU6"}, {22, "RESHAPE"}, {23, "RESIZE_BILINEAR"},
        {25, "SOFTMAX"}, {28, "TANH"}, {32, "CUSTOM"}, {34, "PAD"}, {39, "TRANSPOSE"}, {40, "MEAN"}, {41, "SUB"},
        {42, "DIV"}, {43, "SQUEEZE"}, {49, "SPLIT"}, {53, "CAST"}, {60, "PADV2"}, {97, "RESIZE_NEAREST_NEIGHBOR"},
        {98, "LEAKY_RELU"}, {117, "HARD_SWISH"}, {54, "PRELU"}};
    const auto it = names.find(code);
    return it != names.end() ? it->second : "operation " + std::to_string(code);
}

// The largest side of the input a file may declare and of a picture it resizes to.
constexpr int maxSide = 1024;

// A kernel's size, a stride or a dilation that lies within `most`.
int bounded(int32_t value, int32_t most, const char* what)
{
    if (value < 1 || value > most)
        fail(std::string("the file is damaged (an impossible ") + what + ")");
    return value;
}

// Tensor element types.
enum TensorType : int8_t { Float32 = 0, Float16 = 1, Int32 = 2 };

// Fused activations.
enum Activation : int8_t { ActNone = 0, ActRelu = 1, ActRelu6 = 3 };

// A tensor as the file describes it. The shape stays in the file's order (NHWC for pictures) even
// where the value is held as NCHW, so shape[3] is the channel count in all the checks below.
struct Tensor {
    std::vector<int32_t> shape;
    int8_t type = Float32;
    // Index into Builder::m_buffers. The tensor counts as constant only if that buffer holds data.
    uint32_t buffer = 0;
    std::string name;
    bool quantised = false;
};

// Inputs and outputs are indices into Builder::m_tensors. An input of -1 stands for an optional
// one left out, such as a convolution's bias.
struct Operator {
    int32_t code = 0;
    std::vector<int32_t> inputs;
    std::vector<int32_t> outputs;
    std::optional<Table> options;
};

// A view into the file's bytes, not a copy. Null data means that the tensors naming this buffer
// are made while the network runs.
struct Buffer {
    const uint8_t* data = nullptr;
    uint64_t size = 0;
};

// Moves the exponent from a bias of 15 to one of 127 and widens the mantissa from 10 bits to 23.
// For example 0x3c00 has exponent 15 and mantissa 0, which becomes exponent 127, the value 1.0.
float halfToFloat(uint16_t h)
{
    const uint32_t sign = uint32_t(h & 0x8000) << 16;
    const uint32_t exponent = (h >> 10) & 0x1f;
    uint32_t mantissa = h & 0x3ff;
    uint32_t bits;
    if (exponent == 0) {
        if (mantissa == 0) {
            bits = sign;
        } else { // subnormal: normalise
            // A subnormal has no leading one, so the mantissa is shifted until bit 10 is set and
            // the exponent drops with each further shift. For 0x0200 one shift is enough: e is 0,
            // the exponent is 112 and the value 2^-15. For 0x0001 ten shifts give e = 9 and 2^-24.
            int e = -1;
            do {
                ++e;
                mantissa <<= 1;
            } while ((mantissa & 0x400) == 0);
            bits = sign | uint32_t(127 - 15 - e) << 23 | (mantissa & 0x3ff) << 13;
        }
    } else if (exponent == 31) {
        // Infinities and NaNs remain what they are here; floats() refuses them afterwards.
        bits = sign | 0x7f800000u | mantissa << 13;
    } else {
        bits = sign | (exponent + 127 - 15) << 23 | mantissa << 13;
    }
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// Both limits are tested at each step, so the product cannot overflow: it is at most 2^31 before
// it is multiplied by at most 2^24. An empty shape counts as one element, and a side of 0 gives 0.
int64_t elementCount(const std::vector<int32_t>& shape)
{
    int64_t n = 1;
    for (int32_t d : shape) {
        if (d < 0 || d > (1 << 24))
            fail("the file is damaged (a tensor of impossible shape)");
        n *= d;
        if (n > (int64_t(1) << 31))
            fail("the file is damaged (a tensor of impossible size)");
    }
    return n;
}

// A tensor's value as it flows through the network being built: the layer and output that make
// it, and whether it is held as NCHW in place of the file's NHWC.
struct Value {
    // Layer 0 is the network's own input in OpenCV; -1 means that no layer has been set yet.
    int layer = -1;
    int pin = 0;
    bool nchw = false;
};

// Meant for one build() only, since the members gather state as it goes. It keeps references, so
// the Flat and the info must outlive it, and the info is left partly filled when build() throws.
class Builder {
public:
    Builder(const Flat& flat, TfLiteNetInfo& info) : m_flat(flat), m_info(info) {}

    // The order of reading matters: operators are checked against the codes and tensors, and
    // tensors against the buffers, so each list must be complete before the next one refers to it
    // by index.
    cv::dnn::Net build()
    {
        // The first 8 bytes are the root table's position and the format's mark, both read below.
        if (m_flat.size() < 8)
            fail("the file is too short to be a TFLite model");
        if (std::memcmp(m_flat.at(4), "TFL3", 4) != 0)
            fail("the file is not a TFLite model (no TFL3 mark)");
        const Table model(m_flat, m_flat.read<uint32_t>(0));
        const uint32_t version = model.scalar<uint32_t>(0, 0);
        if (version != 3)
            fail("the model's format version " + std::to_string(version) + " is not the one read (3)");

        for (const Table& code : model.tables(1)) {
            const int32_t old = code.scalar<int8_t>(0, 0);
            const int32_t now = code.scalar<int32_t>(3, 0);
            // The code has an old 8-bit field and a newer 32-bit one, since codes above 127 do not
            // fit the old. The larger is the true one: 3 with the new field absent gives 3, and
            // 127 with 150 gives 150.
            m_codes.push_back(std::max(old, now));
        }
        for (const Table& buffer : model.tables(4)) {
            Buffer b;
            const Vec data = buffer.vector(0, 1);
            if (data.length > 0) {
                b.data = m_flat.at(data.start);
                b.size = data.length;
            } else {
                // Weights may also lie outside the tables, given by an offset from the start of
                // the file and a size. These numbers have not been through vector(), so their
                // range is checked here; an offset of 0 or 1 counts as no data.
                const uint64_t offset = buffer.scalar<uint64_t>(1, 0);
                const uint64_t size = buffer.scalar<uint64_t>(2, 0);
                if (offset > 1 && size > 0) {
                    m_flat.need(offset, size);
                    b.data = m_flat.at(offset);
                    b.size = size;
                }
            }
            // Added even when empty, because tensors name buffers by their place in this list.
            m_buffers.push_back(b);
        }
        const std::vector<Table> subgraphs = model.tables(2);
        if (subgraphs.empty())
            fail("the model holds no network");
        // Only the first subgraph is built; any others are ignored.
        const Table& graph = subgraphs[0];
        for (const Table& t : graph.tables(0)) {
            Tensor tensor;
            tensor.shape = t.ints(0);
            tensor.type = t.scalar<int8_t>(1, Float32);
            tensor.buffer = t.scalar<uint32_t>(2, 0);
            tensor.name = t.string(3);
            // The one index let through without a buffer is 0 in a file that has no buffers at
            // all. constantBuffer() tests the index again because of that case.
            if (tensor.buffer >= m_buffers.size() && !(tensor.buffer == 0 && m_buffers.empty()))
                fail("the file is damaged (a tensor names a buffer that is not there)");
            if (const auto q = t.table(4))
                tensor.quantised = q->vector(1, 4).length > 0 || q->vector(2, 8).length > 0;
            m_tensors.push_back(std::move(tensor));
        }
        for (const Table& o : graph.tables(3)) {
            Operator op;
            const uint32_t index = o.scalar<uint32_t>(0, 0);
            if (index >= m_codes.size())
                fail("the file is damaged (an operation of unknown code)");
            op.code = m_codes[index];
            op.inputs = o.ints(1);
            op.outputs = o.ints(2);
            // An input may be -1, an optional one left out. The functions that need a given input
            // refuse -1 later, through checkIndex().
            for (int32_t t : op.inputs)
                if (t < -1 || t >= int32_t(m_tensors.size()))
                    fail("the file is damaged (an operation names a tensor that is not there)");
            for (int32_t t : op.outputs)
                if (t < 0 || t >= int32_t(m_tensors.size()))
                    fail("the file is damaged (an operation names a tensor that is not there)");
            op.options = o.table(4);
            m_operators.push_back(std::move(op));
            // The info lists each operation once, in the order of first use, and before it is
            // known whether add() can build it.
            const std::string name = opName(m_operators.back().code);
            if (std::find(m_info.operations.begin(), m_info.operations.end(), name) == m_info.operations.end())
                m_info.operations.push_back(name);
        }
        const std::vector<int32_t> inputs = graph.ints(1);
        const std::vector<int32_t> outputs = graph.ints(2);
        if (inputs.size() != 1)
            fail("the network has " + std::to_string(inputs.size()) + " inputs; one is read");
        if (outputs.empty())
            fail("the network has no output");
        // The graph's own lists have not been checked yet, and m_tensors is indexed with them
        // directly below.
        for (int32_t t : inputs)
            checkIndex(t);
        for (int32_t t : outputs)
            checkIndex(t);

        const Tensor& in = m_tensors[size_t(inputs[0])];
        if (in.shape.size() != 4 || in.shape[0] != 1 || in.type != Float32)
            fail("the network's input is not one float picture (NHWC)");
        if (in.shape[1] < 1 || in.shape[1] > maxSide || in.shape[2] < 1 || in.shape[2] > maxSide || in.shape[3] < 1
            || in.shape[3] > 4)
            fail("the network's input is of an impossible size");
        m_info.inputHeight = in.shape[1];
        m_info.inputWidth = in.shape[2];
        m_info.inputChannels = in.shape[3];
        m_net.setInputsNames({in.name});
        // The input is marked as NCHW although the file's shape is NHWC: callers hand in blobs
        // with the channels first, as check() and blobFromImage do.
        m_values[inputs[0]] = Value{0, 0, true};

        // The file must list its operators in an order in which they can run, because value()
        // refuses a tensor whose layer has not been added yet.
        for (const Operator& op : m_operators)
            add(op);

        for (int32_t t : outputs) {
            Value v = value(t);
            if (v.nchw) { // give it back as the file has it
                cv::dnn::LayerParams p;
                // Each output axis takes the input axis named here, so a value held as 1 x 8 x 48
                // x 48 comes out as 1 x 48 x 48 x 8.
                const int order[] = {0, 2, 3, 1};
                p.set("order", cv::dnn::DictValue::arrayInt(order, 4));
                v = Value{layer(m_tensors[size_t(t)].name + "/nhwc", "Permute", p, {v}), 0, false};
            }
            if (v.layer == 0)
                fail("the network hands its input straight out");
            // Taken from the layer and not from the tensor, since layer() may have changed the
            // name to keep it unique.
            m_info.outputs.push_back(layerName(v.layer));
        }
        check(outputs);
        return m_net;
    }

private:
    // One pass over a blank input of the file's size: the network runs, and gives what the file
    // says it gives.
    void check(const std::vector<int32_t>& outputs)
    {
        const int size[] = {1, m_info.inputChannels, m_info.inputHeight, m_info.inputWidth};
        m_net.setInput(cv::Mat(4, size, CV_32F, cv::Scalar(0)));
        std::vector<cv::Mat> got;
        // Layers that OpenCV cannot run with these shapes throw cv::Exception here, which
        // readTfLiteNet turns into an error. A net that is returned has therefore run once at the
        // file's size.
        m_net.forward(got, m_info.outputs);
        for (size_t i = 0; i < outputs.size(); ++i) {
            const std::vector<int32_t>& want = tensor(outputs[i]).shape;
            bool same = i < got.size() && got[i].dims == int(want.size());
            // The shapes can be compared side by side because outputs held as NCHW were permuted
            // back. Only shapes are compared, not values.
            for (int d = 0; same && d < got[i].dims; ++d)
                same = got[i].size[d] == want[size_t(d)];
            if (!same)
                fail("the network built does not give the output '" + tensor(outputs[i]).name + "' the file describes");
        }
    }

    void checkIndex(int32_t t) const
    {
        if (t < 0 || t >= int32_t(m_tensors.size()))
            fail("the file is damaged (a tensor that is not there)");
    }

    // Empty for an id that layer() did not make, such as the input's 0.
    std::string layerName(int id) const
    {
        const auto it = m_names.find(id);
        return it != m_names.end() ? it->second : std::string();
    }

    const Tensor& tensor(int32_t t) const
    {
        checkIndex(t);
        return m_tensors[size_t(t)];
    }

    // The bytes a constant tensor holds; null where the tensor is not constant.
    const Buffer* constantBuffer(int32_t t) const
    {
        const Tensor& x = tensor(t);
        if (x.buffer >= m_buffers.size())
            return nullptr;
        const Buffer& b = m_buffers[x.buffer];
        return b.data ? &b : nullptr;
    }

    // A constant as floats, in the file's layout: a float32 or float16 buffer, or the output of
    // DEQUANTIZE applied to one.
    std::vector<float> floats(int32_t t) const
    {
        const Tensor& x = tensor(t);
        // Looked up first, because the output of DEQUANTIZE has its values in m_constants and
        // needs no buffer of its own. Its declared shape may differ from that of the tensor it was
        // made from, so the count is compared again.
        const auto it = m_constants.find(t);
        if (it != m_constants.end()) {
            if (int64_t(it->second.size()) != elementCount(x.shape))
                fail("the file is damaged (the tensor '" + x.name + "' has the wrong size)");
            return it->second;
        }
        const Buffer* b = constantBuffer(t);
        if (!b)
            fail("the tensor '" + x.name + "' should hold fixed weights and does not");
        if (x.quantised)
            fail("the tensor '" + x.name + "' is quantised, which is not read");
        const int64_t n = elementCount(x.shape);
        if (x.type != Float32 && x.type != Float16)
            fail("the tensor '" + x.name + "' is of a type not read as weights");
        // Compared before the memory is allocated, so a shape cannot claim more elements than the
        // buffer holds. A float16 tensor of 32 x 3 x 3 x 1 has 288 elements and must have exactly
        // 576 bytes.
        if (b->size != uint64_t(n) * (x.type == Float32 ? 4 : 2))
            fail("the file is damaged (the tensor '" + x.name + "' has the wrong size)");
        std::vector<float> out(static_cast<size_t>(n));
        if (x.type == Float32) {
            std::memcpy(out.data(), b->data, size_t(n) * 4);
        } else {
            for (int64_t i = 0; i < n; ++i) {
                uint16_t h;
                std::memcpy(&h, b->data + 2 * i, 2);
                out[size_t(i)] = halfToFloat(h);
            }
        }
        // A NaN or an infinity among the weights would spread to the values computed from it, so
        // the model is refused at once.
        for (float f : out)
            if (!std::isfinite(f))
                fail("the file is damaged (the tensor '" + x.name + "' holds a value that is not a number)");
        return out;
    }

    // Reads the amounts of a PAD. It wants a constant int32 buffer whose byte count matches the
    // shape exactly.
    std::vector<int32_t> integers(int32_t t) const
    {
        const Tensor& x = tensor(t);
        const Buffer* b = constantBuffer(t);
        if (!b || x.type != Int32)
            fail("the tensor '" + x.name + "' should hold fixed integers and does not");
        const int64_t n = elementCount(x.shape);
        if (b->size != uint64_t(n) * 4)
            fail("the file is damaged (the tensor '" + x.name + "' has the wrong size)");
        std::vector<int32_t> out(static_cast<size_t>(n));
        std::memcpy(out.data(), b->data, size_t(n) * 4);
        return out;
    }

    // Constants are not kept in m_values, so an operation such as ADD with a fixed operand is
    // refused here as well.
    Value value(int32_t t) const
    {
        const auto it = m_values.find(t);
        if (it == m_values.end())
            fail("the tensor '" + tensor(t).name + "' is used before it is made, or is not an activation");
        return it->second;
    }

    // Adds a layer and connects input i of the list to its pin i, so the order of the list
    // matters. The name gets underscores until it is unused, since layers are found by name and
    // tensor names may repeat: a second "conv" becomes "conv_".
    int layer(std::string name, const std::string& type, cv::dnn::LayerParams& params, const std::vector<Value>& inputs)
    {
        while (m_taken.count(name))
            name += "_";
        m_taken.insert(name);
        params.name = name;
        params.type = type;
        const int id = m_net.addLayer(name, type, params);
        if (id < 0)
            fail("the network could not be built (layer '" + name + "')");
        for (size_t i = 0; i < inputs.size(); ++i)
            m_net.connect(inputs[i].layer, inputs[i].pin, id, int(i));
        m_names[id] = name;
        return id;
    }

    // The output of an operation, with its fused activation applied.
    void produce(const Operator& op, const std::string& type, cv::dnn::LayerParams& params,
                 const std::vector<Value>& inputs, bool nchw, int8_t activation)
    {
        // The last layer added takes the tensor's name. A convolution with a fused ReLU that makes
        // the tensor "a" gives the layers "a/Convolution" and then "a".
        const std::string& name = tensor(op.outputs.at(0)).name;
        Value v{-1, 0, nchw};
        if (activation == ActNone) {
            v.layer = layer(name, type, params, inputs);
        } else {
            v.layer = layer(name + "/" + type, type, params, inputs);
            cv::dnn::LayerParams a;
            if (activation == ActRelu)
                v.layer = layer(name, "ReLU", a, {v});
            else if (activation == ActRelu6)
                v.layer = layer(name, "ReLU6", a, {v});
            else
                fail("the fused activation " + std::to_string(activation) + " is not read");
        }
        // Recorded under the first output only; an operation that reads a second output of the
        // same operator fails in value().
        m_values[op.outputs[0]] = v;
    }

    const Table& options(const Operator& op) const
    {
        if (!op.options)
            fail("the operation " + opName(op.code) + " has no options");
        return *op.options;
    }

    // Callers may take shape[1], shape[2] and shape[3] of this input as height, width and channels
    // once this has returned, since it accepts only four axes held as NCHW.
    Value activation4d(const Operator& op, size_t input) const
    {
        if (input >= op.inputs.size())
            fail("the operation " + opName(op.code) + " lacks an input");
        const Value v = value(op.inputs[input]);
        if (!v.nchw || tensor(op.inputs[input]).shape.size() != 4)
            fail("the operation " + opName(op.code) + " is given what is not a picture");
        return v;
    }

    // Handed on as a mode and not as amounts, so that OpenCV works out the padding from the actual
    // input size when the net is run on a larger picture.
    void setPadding(cv::dnn::LayerParams& p, int8_t padding) const
    {
        if (padding == 0)
            p.set("pad_mode", "SAME");
        else if (padding == 1)
            p.set("pad_mode", "VALID");
        else
            fail("the padding " + std::to_string(padding) + " is not read");
    }

    // Reorders the weights from the file's layout to OpenCV's and fills in the parameters. The
    // options table of a depthwise convolution has one more field after the strides, so the ids of
    // its activation and dilations are one higher than those of a plain convolution.
    void convolution(const Operator& op, bool depthwise)
    {
        const Table& o = options(op);
        const Value x = activation4d(op, 0);
        if (op.inputs.size() < 2)
            fail("a convolution lacks its weights");
        const Tensor& wt = tensor(op.inputs[1]);
        if (wt.shape.size() != 4)
            fail("a convolution's weights are not four-dimensional");
        const std::vector<float> w = floats(op.inputs[1]);
        const int channels = tensor(op.inputs[0]).shape[3];
        const int kh = bounded(wt.shape[1], 64, "kernel size"), kw = bounded(wt.shape[2], 64, "kernel size");
        int outputs = 0, perGroup = 0;
        cv::Mat weights;
        cv::dnn::LayerParams p;
        if (!depthwise) { // OHWI -> OIHW
            outputs = wt.shape[0];
            perGroup = wt.shape[3];
            if (perGroup != channels)
                fail("a convolution's weights do not fit its input");
            const int size[] = {outputs, perGroup, kh, kw};
            weights.create(4, size, CV_32F);
            float* to = weights.ptr<float>();
            // floats() has matched the length of w to the shape, so these indices stay inside it.
            // With a 3 x 3 kernel and 4 input channels, output 1, y 0, x 2 and input channel 1 are
            // read from ((1*3+0)*3+2)*4+1 = 45 and written to ((1*4+1)*3+0)*3+2 = 47.
            for (int oc = 0; oc < outputs; ++oc)
                for (int y = 0; y < kh; ++y)
                    for (int xx = 0; xx < kw; ++xx)
                        for (int ic = 0; ic < perGroup; ++ic)
                            to[((size_t(oc) * perGroup + ic) * kh + y) * kw + xx] =
                                w[((size_t(oc) * kh + y) * kw + xx) * perGroup + ic];
            p.set("stride_w", bounded(o.scalar<int32_t>(1, 1), 16, "stride"));
            p.set("stride_h", bounded(o.scalar<int32_t>(2, 1), 16, "stride"));
            p.set("dilation_w", bounded(o.scalar<int32_t>(4, 1), 16, "dilation"));
            p.set("dilation_h", bounded(o.scalar<int32_t>(5, 1), 16, "dilation"));
            p.set("group", 1);
        } else { // 1HWC -> C1HW, one group per input channel
            if (wt.shape[0] != 1)
                fail("a depthwise convolution's weights are malformed");
            outputs = wt.shape[3];
            // Each input channel yields the same number of outputs, which lie next to each other:
            // 32 outputs for 16 channels are two for each.
            if (channels <= 0 || outputs % channels != 0)
                fail("a depthwise convolution's weights do not fit its input");
            const int size[] = {outputs, 1, kh, kw};
            weights.create(4, size, CV_32F);
            float* to = weights.ptr<float>();
            // The outputs vary fastest in the file and slowest here. With a 3 x 3 kernel and 32
            // outputs, output 5 at y 1 and x 2 is read from (1*3+2)*32+5 = 165 and written to
            // (5*3+1)*3+2 = 50.
            for (int oc = 0; oc < outputs; ++oc)
                for (int y = 0; y < kh; ++y)
                    for (int xx = 0; xx < kw; ++xx)
                        to[(size_t(oc) * kh + y) * kw + xx] = w[(size_t(y) * kw + xx) * outputs + oc];
            p.set("stride_w", bounded(o.scalar<int32_t>(1, 1), 16, "stride"));
            p.set("stride_h", bounded(o.scalar<int32_t>(2, 1), 16, "stride"));
            p.set("dilation_w", bounded(o.scalar<int32_t>(5, 1), 16, "dilation"));
            p.set("dilation_h", bounded(o.scalar<int32_t>(6, 1), 16, "dilation"));
            p.set("group", channels);
        }
        if (outputs < 1)
            fail("a convolution has no outputs");
        p.set("kernel_h", kh);
        p.set("kernel_w", kw);
        p.set("num_output", outputs);
        setPadding(p, o.scalar<int8_t>(0, 0));
        // OpenCV expects the weights as the first blob and the bias as the second.
        p.blobs.push_back(weights);
        // The bias may be missing from the list or be given as -1; both mean that there is none.
        if (op.inputs.size() > 2 && op.inputs[2] >= 0) {
            const std::vector<float> b = floats(op.inputs[2]);
            if (int(b.size()) != outputs)
                fail("a convolution's bias does not fit its outputs");
            // The clone is needed: the Mat made here only points at the memory of b, which is gone
            // at the end of this block.
            p.blobs.push_back(cv::Mat(1, outputs, CV_32F, const_cast<float*>(b.data())).clone());
            p.set("bias_term", true);
        } else {
            p.set("bias_term", false);
        }
        produce(op, "Convolution", p, {x}, true, o.scalar<int8_t>(depthwise ? 4 : 3, ActNone));
    }

    void pool(const Operator& op, const char* kind)
    {
        const Table& o = options(op);
        const Value x = activation4d(op, 0);
        cv::dnn::LayerParams p;
        p.set("pool", kind);
        setPadding(p, o.scalar<int8_t>(0, 0));
        p.set("stride_w", bounded(o.scalar<int32_t>(1, 1), 16, "stride"));
        p.set("stride_h", bounded(o.scalar<int32_t>(2, 1), 16, "stride"));
        p.set("kernel_w", bounded(o.scalar<int32_t>(3, 1), 64, "kernel size"));
        p.set("kernel_h", bounded(o.scalar<int32_t>(4, 1), 64, "kernel size"));
        // Averages over the cells inside the picture only, as TFLite does. Where a 3 x 3 window
        // covers 4 cells at a padded corner, the sum is divided by 4 and not by 9.
        p.set("ave_pool_padded_area", false);
        produce(op, "Pooling", p, {x}, true, o.scalar<int8_t>(5, ActNone));
    }

    // Maps an axis of the file's layout to the network's.
    static int axisOf(int axis, int rank, bool nchw)
    {
        // A negative axis counts from the end: -1 with four axes is axis 3.
        if (axis < 0)
            axis += rank;
        if (axis < 0 || axis >= rank)
            fail("an axis lies outside its tensor");
        if (!nchw)
            return axis;
        // A value held channel first is a picture: four axes.
        if (rank != 4)
            fail("a picture's tensor does not have four axes");
        // Indexed by the NHWC axis, giving its place in NCHW: height 1 goes to 2, width 2 to 3 and
        // channels 3 to 1. A concatenation along axis -1 of pictures thus runs along axis 1.
        static const int map[] = {0, 2, 3, 1};
        return map[axis];
    }

    // Builds one operator. Its inputs must already be in m_values or be constants, and its result
    // goes into m_values, or into m_constants for DEQUANTIZE.
    void add(const Operator& op)
    {
        if (op.outputs.empty())
            fail("an operation has no output");
        switch (op.code) {
        case OpDequantize:
            // Makes no layer: the weights are unpacked now and found again by floats() when a
            // convolution names this tensor. An input that is not constant is refused there. A
            // missing input makes at() throw, which readTfLiteNet catches.
            m_constants[op.outputs[0]] = floats(op.inputs.at(0));
            return;
        case OpConv:
            return convolution(op, false);
        case OpDepthwiseConv:
            return convolution(op, true);
        case OpMaxPool:
            return pool(op, "max");
        case OpAveragePool:
            return pool(op, "ave");
        case OpRelu:
        case OpRelu6:
        case OpLogistic: {
            if (op.inputs.empty())
                fail("an activation lacks its input");
            // These work on each element by itself, so either layout will do and is passed on
            // unchanged.
            const Value x = value(op.inputs[0]);
            cv::dnn::LayerParams p;
            const char* type = op.code == OpRelu ? "ReLU" : op.code == OpRelu6 ? "ReLU6" : "Sigmoid";
            return produce(op, type, p, {x}, x.nchw, ActNone);
        }
        case OpAdd: {
            if (op.inputs.size() != 2)
                fail("an addition lacks its inputs");
            const Value a = value(op.inputs[0]), b = value(op.inputs[1]);
            // The sum pairs elements by position, so both values need the same layout and shape.
            // Broadcasting is not built: 1 x 24 x 24 x 64 plus 1 x 1 x 1 x 64 is refused.
            if (a.nchw != b.nchw || tensor(op.inputs[0]).shape != tensor(op.inputs[1]).shape)
                fail("an addition of tensors of different shapes is not read");
            cv::dnn::LayerParams p;
            p.set("operation", "sum");
            const int8_t act = op.options ? op.options->scalar<int8_t>(0, ActNone) : int8_t(ActNone);
            return produce(op, "Eltwise", p, {a, b}, a.nchw, act);
        }
        case OpPad: {
            const Value x = activation4d(op, 0);
            if (op.inputs.size() < 2)
                fail("a padding lacks its amounts");
            const std::vector<int32_t> pads = integers(op.inputs[1]);
            // A before and an after amount for each of the four axes.
            if (pads.size() != 8)
                fail("a padding's amounts do not fit its input");
            for (int32_t v : pads)
                if (v < 0 || v > 1024)
                    fail("a padding's amounts are impossible");
            // NHWC pairs to NCHW pairs
            const int order[] = {0, 3, 1, 2};
            int nchw[8];
            // Padding of 32 channels at the end stands last in the file, as pads[6] = 0 and
            // pads[7] = 32. For d = 1, order[d] is 3, so the pair lands in nchw[2] and nchw[3].
            for (int d = 0; d < 4; ++d) {
                nchw[2 * d] = pads[size_t(2 * order[d])];
                nchw[2 * d + 1] = pads[size_t(2 * order[d] + 1)];
            }
            cv::dnn::LayerParams p;
            p.set("paddings", cv::dnn::DictValue::arrayInt(nchw, 8));
            p.set("value", 0.0);
            return produce(op, "Padding", p, {x}, true, ActNone);
        }
        case OpReshape: {
            if (op.inputs.empty())
                fail("a reshaping lacks its input");
            Value x = value(op.inputs[0]);
            const std::vector<int32_t>& from = tensor(op.inputs[0]).shape;
            const std::vector<int32_t>& to = tensor(op.outputs[0]).shape;
            if (to.empty() || elementCount(from) != elementCount(to))
                fail("a reshaping changes the number of elements");
            if (x.nchw) { // the file's order of elements is NHWC's
                // Reshaping keeps the elements in their order in memory, so the channels must
                // first be moved last again. Without this the numbers of one anchor would come
                // from different places in the picture.
                cv::dnn::LayerParams t;
                const int order[] = {0, 2, 3, 1};
                t.set("order", cv::dnn::DictValue::arrayInt(order, 4));
                x = Value{layer(tensor(op.outputs[0]).name + "/nhwc", "Permute", t, {x}), 0, false};
            }
            // The largest side is left to follow the input's size.
            std::vector<int> dims(to.begin(), to.end());
            *std::max_element(dims.begin(), dims.end()) = -1;
            // A target of 1 x 2304 x 16 is now given as 1, -1, 16, so an input twice as wide and
            // as high gives 9216 in the middle without building the net anew.
            cv::dnn::LayerParams p;
            p.set("dim", cv::dnn::DictValue::arrayInt(dims.data(), int(dims.size())));
            return produce(op, "Reshape", p, {x}, false, ActNone);
        }
        case OpConcatenation: {
            const Table& o = options(op);
            if (op.inputs.empty())
                fail("a concatenation lacks its inputs");
            std::vector<Value> xs;
            for (int32_t t : op.inputs)
                xs.push_back(value(t));
            // The axis is mapped once for all inputs, and in mixed layouts it would mean a
            // different side for some of them.
            for (const Value& v : xs)
                if (v.nchw != xs[0].nchw)
                    fail("a concatenation of tensors in different layouts is not read");
            cv::dnn::LayerParams p;
            const int rank = int(tensor(op.inputs[0]).shape.size());
            p.set("axis", axisOf(o.scalar<int32_t>(0, 0), rank, xs[0].nchw));
            return produce(op, "Concat", p, xs, xs[0].nchw, o.scalar<int8_t>(1, ActNone));
        }
        case OpResizeBilinear: {
            const Value x = activation4d(op, 0);
            const std::vector<int32_t>& from = tensor(op.inputs[0]).shape;
            const std::vector<int32_t>& to = tensor(op.outputs[0]).shape;
            if (to.size() != 4 || from[1] <= 0 || from[2] <= 0)
                fail("a resizing's output is not a picture");
            cv::dnn::LayerParams p;
            p.set("interpolation", "bilinear");
            // Where the file gives no options, neither flag is set and the layer keeps its own
            // defaults.
            if (op.options) {
                p.set("align_corners", op.options->scalar<uint8_t>(2, 0) != 0);
                p.set("half_pixel_centers", op.options->scalar<uint8_t>(3, 0) != 0);
            }
            if (to[1] < 1 || to[2] < 1 || to[1] > maxSide || to[2] > maxSide || to[3] != from[3])
                fail("a resizing's output is of an impossible size");
            // Whole ratios up to 8 are given as factors: 12 x 12 to 24 x 24 becomes 2, and remains
            // a doubling for a larger picture. A ratio such as 10 to 25 is given as the fixed size
            // 25, which does not grow with the input.
            if (to[1] % from[1] == 0 && to[2] % from[2] == 0 && to[1] / from[1] <= 8 && to[2] / from[2] <= 8) {
                // follows the input's size
                p.set("zoom_factor_y", to[1] / from[1]);
                p.set("zoom_factor_x", to[2] / from[2]);
            } else {
                p.set("height", to[1]);
                p.set("width", to[2]);
            }
            return produce(op, "Resize", p, {x}, true, ActNone);
        }
        default:
            // An operation that is not built ends the reading of the whole model; it is not passed
            // over, since later operations would lack its output.
            fail("the operation " + opName(op.code) + " is not read");
        }
    }

    const Flat& m_flat;
    TfLiteNetInfo& m_info;
    cv::dnn::Net m_net;
    std::vector<int32_t> m_codes;
    std::vector<Buffer> m_buffers;
    std::vector<Tensor> m_tensors;
    std::vector<Operator> m_operators;
    // Keyed by tensor index. It holds the input from the start and each other tensor once the
    // layer that makes it has been added.
    std::map<int32_t, Value> m_values;
    // Weights unpacked by DEQUANTIZE, keyed by the index of its output tensor.
    std::map<int32_t, std::vector<float>> m_constants;
    std::map<int, std::string> m_names;
    std::set<std::string> m_taken;
};

} // namespace

// Success is told by an empty error; on failure the net is empty and the info is reset. The
// weights are copied into the layers, so the bytes may be freed once this has returned.
cv::dnn::Net readTfLiteNet(const std::vector<uint8_t>& bytes, std::string& error, TfLiteNetInfo* info)
{
    error.clear();
    // Takes the place of the caller's info when that is null, as Builder always writes to one.
    TfLiteNetInfo scratch;
    TfLiteNetInfo& out = info ? *info : scratch;
    out = TfLiteNetInfo();
    try {
        const Flat flat(bytes.data(), bytes.size());
        Builder builder(flat, out);
        return builder.build();
    } catch (const ReadFailure& e) {
        error = e.what();
    } catch (const cv::Exception& e) {
        error = std::string("the network could not be built: ") + e.what();
    } catch (const std::bad_alloc&) {
        error = "the file is damaged (it asks for more memory than there is)";
    } catch (const std::out_of_range&) {
        // Comes from the checked at() calls on an operator's lists.
        error = "the file is damaged (an operation lacks an input)";
    }
    // Builder may have filled in part of the info before it failed, so it is cleared again.
    out = TfLiteNetInfo();
    return cv::dnn::Net();
}

cv::dnn::Net readTfLiteNet(const std::string& path, std::string& error, TfLiteNetInfo* info)
{
    // Only a regular file is opened: a FIFO or a device would block the reading or never end.
    std::error_code status;
    // The forms that take an error code do not throw when the status cannot be read; such a path
    // is simply treated as not being a regular file.
    if (!std::filesystem::is_regular_file(path, status)) {
        error = std::filesystem::exists(path, status) ? path + " is not a regular file" : "cannot open " + path;
        if (info)
            *info = TfLiteNetInfo();
        return cv::dnn::Net();
    }
    // Opened at its end so that tellg() gives the size; the reading then goes back to the start.
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file) {
        error = "cannot open " + path;
        if (info)
            *info = TfLiteNetInfo();
        return cv::dnn::Net();
    }
    const std::streamoff size = file.tellg();
    // The largest file a flat buffer can address.
    if (size <= 0 || size > std::streamoff(0x7fffffff)) {
        error = path + " is not a TFLite model (" + (size <= 0 ? "empty" : "too large") + ")";
        if (info)
            *info = TfLiteNetInfo();
        return cv::dnn::Net();
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    file.seekg(0);
    if (!file.read(reinterpret_cast<char*>(bytes.data()), size)) {
        error = "cannot read " + path;
        if (info)
            *info = TfLiteNetInfo();
        return cv::dnn::Net();
    }
    // This call clears the error first, so any text found afterwards is its own and gets the path
    // put before it.
    cv::dnn::Net net = readTfLiteNet(bytes, error, info);
    if (!error.empty())
        error = path + ": " + error;
    return net;
}

// Turns the raw outputs into boxes with six keypoints, in pixels of the network's input. Sizes,
// types or counts that do not fit give an empty list and no error. Overlapping boxes are not
// merged here.
std::vector<FaceCandidate> decodeFullRangeFaces(const cv::Mat& regressors, const cv::Mat& scores, cv::Size inputSize,
                                                float threshold)
{
    constexpr int stride = 4;
    std::vector<FaceCandidate> out;
    if (inputSize.width <= 0 || inputSize.height <= 0 || inputSize.width % stride || inputSize.height % stride)
        return out;
    const int columns = inputSize.width / stride;
    // One anchor for each cell of 4 x 4 pixels: an input of 192 x 192 has 48 x 48 = 2304 anchors,
    // so 2304 scores and 36864 regressors are expected.
    const size_t anchors = size_t(columns) * size_t(inputSize.height / stride);
    if (regressors.type() != CV_32F || scores.type() != CV_32F || !regressors.isContinuous() || !scores.isContinuous()
        || regressors.total() != anchors * 16 || scores.total() != anchors)
        return out;
    // The logit the threshold is, so that only faces kept take an exponential.
    const float t = std::clamp(threshold, 1e-6f, 1.0f - 1e-6f);
    // The clamp above keeps this finite for thresholds of 0 and 1. The sigmoid only rises, so
    // comparing logits picks the same faces as comparing scores; a threshold of 0.75 becomes ln 3,
    // about 1.1.
    const float logit = std::log(t / (1.0f - t));
    const float* r = regressors.ptr<float>();
    const float* s = scores.ptr<float>();
    for (size_t a = 0; a < anchors; ++a) {
        // Written as a negation so that a score that is NaN is dropped too.
        if (!(s[a] >= logit))
            continue;
        const float* v = r + 16 * a;
        // Anchors run row by row, each at the middle of its cell. With 48 columns, anchor 50 is in
        // column 2 and row 1, so its centre is at x = 2.5 * 4 = 10 and y = 1.5 * 4 = 6.
        const float ax = (float(a % size_t(columns)) + 0.5f) * stride;
        const float ay = (float(a / size_t(columns)) + 0.5f) * stride;
        FaceCandidate f;
        // The first two numbers move the centre away from the anchor; the next two are the width
        // and height themselves, in pixels.
        const float cx = ax + v[0], cy = ay + v[1];
        const float w = v[2], h = v[3];
        // The negated test also drops sides that are NaN, along with those that are zero or
        // negative.
        if (!(w > 0.0f && h > 0.0f) || !std::isfinite(cx) || !std::isfinite(cy))
            continue;
        f.box = cv::Rect2f(cx - w / 2, cy - h / 2, w, h);
        f.score = 1.0f / (1.0f + std::exp(-std::clamp(s[a], -100.0f, 100.0f)));
        // The remaining 12 numbers are x and y pairs, counted from the anchor and not from the
        // centre of the box.
        for (int k = 0; k < 6; ++k)
            f.keypoints[size_t(k)] = cv::Point2f(ax + v[4 + 2 * k], ay + v[5 + 2 * k]);
        out.push_back(f);
    }
    return out;
}

// Scales the picture, pads it, runs the net and brings the faces back to the picture's own pixels.
// The net is changed by setting its input, so two threads must not share one at the same time.
std::vector<FaceCandidate> lookForFullRangeFaces(cv::dnn::Net& net, const TfLiteNetInfo& info, const cv::Mat& rgb,
                                                 double scale, float threshold)
{
    std::vector<FaceCandidate> found;
    if (rgb.empty() || rgb.type() != CV_8UC3 || !(scale > 0.0) || info.outputs.size() != 2)
        return found;
    const int w = std::max(1, int(std::lround(rgb.cols * scale)));
    const int h = std::max(1, int(std::lround(rgb.rows * scale)));
    // Rounds a side up to a multiple of 32, but to no less than the file's own size: with 192 as
    // the least, 200 becomes 224 and 100 becomes 192. Inputs above the file's size work because
    // the reshapes leave one side open and whole-ratio resizings are given as factors.
    const auto padded = [](int side, int least) { return std::max(least, (side + 31) / 32 * 32); };
    const cv::Size input(padded(w, info.inputWidth), padded(h, info.inputHeight));
    // The picture lies in the top left corner with black to the right and below, so no offset has
    // to be taken off the results.
    cv::Mat canvas(input, CV_8UC3, cv::Scalar::all(0));
    // The view into the canvas already has the size and type of the result, so both branches write
    // into the canvas itself and do not allocate a new picture.
    if (w == rgb.cols && h == rgb.rows)
        rgb.copyTo(canvas(cv::Rect(0, 0, w, h)));
    else
        cv::resize(rgb, canvas(cv::Rect(0, 0, w, h)), cv::Size(w, h), 0, 0, scale < 1.0 ? cv::INTER_AREA : cv::INTER_LINEAR);
    // The mean is taken off before the scaling, so 0 becomes -1 and 255 becomes 1. The channels
    // are not swapped, since the picture is RGB already.
    net.setInput(cv::dnn::blobFromImage(canvas, 1.0 / 127.5, cv::Size(), cv::Scalar::all(127.5), false, false));
    std::vector<cv::Mat> out;
    net.forward(out, std::vector<cv::String>(info.outputs.begin(), info.outputs.end()));
    if (out.size() != 2)
        return found;
    // The regressors are the output with 16 numbers per anchor.
    const bool regressorsFirst = out[0].total() > out[1].total();
    // The padded size is passed and not w and h, since the anchors cover the whole canvas. Boxes
    // near the edges may reach outside the picture; they are not clipped.
    found = decodeFullRangeFaces(out[regressorsFirst ? 0 : 1], out[regressorsFirst ? 1 : 0], input, threshold);
    // Worked out from the rounded sizes and not from the scale: 101 columns at 0.5 become 51, so
    // the way back is 101 / 51, about 1.98, and not 2.
    const float sx = float(rgb.cols) / float(w), sy = float(rgb.rows) / float(h);
    for (FaceCandidate& f : found) {
        f.box = cv::Rect2f(f.box.x * sx, f.box.y * sy, f.box.width * sx, f.box.height * sy);
        for (cv::Point2f& p : f.keypoints)
            p = cv::Point2f(p.x * sx, p.y * sy);
    }
    return found;
}

} // namespace nimbrel
