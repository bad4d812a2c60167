/*
 * Lists a model's large matrices and lays them out in one fp16 buffer. The slots from
 * halfMatrixSlots point straight into the weights' own vectors and views, so the layer vectors
 * must not be resized while slots are in use. fillHalfStore walks the slots in list order, which
 * makes that order the memory order.
 */
#include "whisper/WhisperWeights.h"

namespace tolvane::whisper {

std::vector<HalfMatrixSlot> halfMatrixSlots(WhisperWeights& w)
{
    std::vector<HalfMatrixSlot> slots;
    // The count comes from the layer's dimensions, not from weight.size(), because the fp32 vector
    // may be empty.
    auto add = [&](Linear& l) { slots.push_back({ &l.weight, &l.weightHalf, size_t(l.in) * size_t(l.out) }); };
    for (DecoderLayer& l : w.decoderLayers)
        for (Linear* p : { &l.self.query, &l.self.key, &l.self.value, &l.self.out, &l.cross.query, &l.cross.out, &l.fc1, &l.fc2 })
            add(*p);
    slots.push_back({ &w.tokenEmbedding, &w.tokenEmbeddingHalf, size_t(w.vocabulary) * size_t(w.width) });
    for (DecoderLayer& l : w.decoderLayers)
        for (Linear* p : { &l.cross.key, &l.cross.value })
            add(*p);
    for (EncoderLayer& l : w.encoderLayers)
        for (Linear* p : { &l.attention.query, &l.attention.key, &l.attention.value, &l.attention.out, &l.fc1, &l.fc2 })
            add(*p);
    slots.push_back({ &w.conv1Weight, &w.conv1WeightHalf, size_t(w.width) * size_t(w.melCount) * 3 });
    slots.push_back({ &w.conv2Weight, &w.conv2WeightHalf, size_t(w.width) * size_t(w.width) * 3 });
    return slots;
}

void fillHalfStore(WhisperWeights& w, const std::vector<HalfMatrixSlot>& slots,
                   const std::function<void(const HalfMatrixSlot&, std::span<uint16_t>)>& fill)
{
    constexpr size_t kLine = 32; // elements: each matrix starts on a cache line
    // Rounds up to whole lines of 32 two-byte elements: 33 elements take 64, while 32 stay 32.
    auto padded = [](size_t n) { return (n + kLine - 1) / kLine * kLine; };
    size_t total = 0;
    for (const HalfMatrixSlot& slot : slots)
        total += padded(slot.count);
    w.halfStore = LargePageBuffer(total * sizeof(uint16_t));
    size_t offset = 0;
    for (const HalfMatrixSlot& slot : slots) {
        const std::span<uint16_t> place = w.halfStore.slice<uint16_t>(offset * sizeof(uint16_t), slot.count);
        fill(slot, place);
        *slot.half = place;
        offset += padded(slot.count);
    }
}

} // namespace tolvane::whisper
