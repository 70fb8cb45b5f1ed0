#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QString>
#include <cstdint>

// The hyper-parameters of a ZIR-Udar checkpoint, read from its config.json.
// Decoding turns away architectures and sizes this runtime cannot run.
struct HrmTextConfig {
    int64_t hiddenSize = 0;
    int64_t intermediateSize = 0;
    int64_t layersPerStack = 0;
    int64_t heads = 0;
    int64_t headDim = 0;
    int64_t vocabSize = 0;
    float rmsNormEps = 1e-6f;
    double ropeTheta = 10000.0;
    int64_t highCycles = 1;
    int64_t lowCycles = 1;
    float embeddingScale = 50.0f;
    int64_t maxPositions = 4096;
    int64_t bosTokenId = 2;
    int64_t eosTokenId = 1;
    QString modelType;
    bool prefixLM = false;

    // One key/value cache per layer run in a forward pass.
    int64_t cacheSlots() const { return layersPerStack * highCycles * (lowCycles + 1); }

    // Decodes the bytes of a config.json; throws QuorinError::badConfig.
    static HrmTextConfig decode(const QByteArray& json);
    // Reads and decodes directory/config.json; an unreadable file throws fileUnreadable.
    static HrmTextConfig load(const QString& directory);
};

// Parses the bytes of a config.json; invalid JSON throws QuorinError::badConfig
// with the parser's reason and offset. Shared by every model's configuration.
QJsonDocument parseConfigJson(const QByteArray& json);
