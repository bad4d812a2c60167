#pragma once

#include "whisper/ModelBundle.h"
#include "whisper/WhisperModel.h"

#include <QString>
#include <memory>

namespace tolvane::whisper {

// Binds the weights of the three bundles to the fixed Whisper graph of WhisperModel. Projection,
// feed-forward and embedding weights are found by their stable names; the front-end convolutions,
// the audio positions, the normalisations and the logits bias by their place in the graph; a
// low-rank branch beside a projection is folded into its weight. Every weight constant of the
// encoder and decoder must be bound exactly as often as the graph uses it, so a structure the
// binder does not know fails here (ModelFormatError) instead of running wrong. At half precision
// the large matrices are read from the weight file straight into fp16 (the form WhisperModel
// holds them in), a block at a time; at single precision they are fp32 as bound.
//
// Bound without the weights' bytes (WeightReading::shapesOnly), every step runs against the
// declared shapes and raises what it would raise reading them; the weights come out zero and the
// large matrices unread. That is how a folder is checked before it is loaded.
enum class WeightReading { values, shapesOnly };
WhisperWeights bindWhisperWeights(const ModelBundle& mel, const ModelBundle& encoder, const ModelBundle& decoder,
                                  std::vector<std::pair<int, int>> alignmentHeads,
                                  WhisperModel::Precision precision = WhisperModel::Precision::single,
                                  WeightReading reading = WeightReading::values);

// The alignment heads of generation_config.json that exist in a decoder of `layers` layers of
// `heads` heads; when none is listed or valid, every head of the upper half of the layers.
std::vector<std::pair<int, int>> alignmentHeadsFromConfig(const QByteArray& generationConfig, int layers, int heads);

// Loads a model folder (MelSpectrogram, AudioEncoder and TextDecoder .mlmodelc bundles and
// generation_config.json). Throws ExportError with a sentence naming what is wrong.
std::shared_ptr<const WhisperModel> loadWhisperModel(const QString& folder,
                                                     WhisperModel::Precision precision = WhisperModel::Precision::half);

// The same load with the weights' bytes left unread: every file it parses is parsed, the binding
// and the model's own checks run against the declared shapes, and what the load would throw is
// thrown (ExportError). Takes milliseconds.
void checkWhisperModel(const QString& folder);

} // namespace tolvane::whisper
