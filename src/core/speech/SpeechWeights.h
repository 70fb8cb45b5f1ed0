#pragma once

#include "speech/SpeechConfig.h"

#include <optional>
#include <string>
#include <vector>

// The speech checkpoint's tensors, named and shaped as both engines read them
// and loaded in one order, so that the first fault reported is the same on
// either. Vector and Matrix are what an engine keeps of a 1-D tensor and of
// a BF16 matrix used as W in X . W^T.
template <typename Vector, typename Matrix>
struct SpeechWeights {
    struct EncoderLayer {
        Vector ln1w, ln1b, qb, vb, ob, ln2w, ln2b, fc1b, fc2b;
        Matrix qW, kW, vW, oW, fc1W, fc2W;
    };
    struct DecoderLayer {
        Vector inNorm, postNorm, qNorm, kNorm;
        Matrix q, k, v, o, gate, up, down;
    };

    Matrix conv1, conv2, proj, embed, lmHead;
    Vector conv1b, conv2b, finalLNw, finalLNb, projNorm, decoderNorm;
    std::vector<EncoderLayer> encoder;
    std::vector<DecoderLayer> decoder;

    // Reads every tensor through the engine's loader, which has
    //   Vector vector(const std::string& name, int64_t n);
    //   Matrix matrix(const std::string& name, int64_t rows, int64_t cols);
    //   Matrix conv(const std::string& name, int64_t in);  // W x in x 3, as W rows of 3·in
    //   std::optional<Matrix> head(const std::string& name, int64_t rows, int64_t cols);
    // and passes on what they throw. A head the loader cannot use is the embedding.
    template <typename Loader>
    static SpeechWeights load(const SpeechConfig& c, Loader& loader)
    {
        const int64_t W = c.encoderWidth, F = c.encoderFFN, S = c.stack, D = c.hidden, I = c.intermediate;
        const int64_t d = c.headDim, Hq = c.heads, Hkv = c.kvHeads;
        SpeechWeights w;
        w.conv1 = loader.conv("encoder.conv1.weight", c.melBins);
        w.conv2 = loader.conv("encoder.conv2.weight", W);
        w.conv1b = loader.vector("encoder.conv1.bias", W);
        w.conv2b = loader.vector("encoder.conv2.bias", W);
        w.finalLNw = loader.vector("encoder.layer_norm.weight", W);
        w.finalLNb = loader.vector("encoder.layer_norm.bias", W);
        for (int64_t n = 0; n < c.encoderLayers; ++n) {
            const std::string p = "encoder.layers." + std::to_string(n) + ".";
            EncoderLayer l;
            l.ln1w = loader.vector(p + "self_attn_layer_norm.weight", W);
            l.ln1b = loader.vector(p + "self_attn_layer_norm.bias", W);
            l.qb = loader.vector(p + "self_attn.q_proj.bias", W);
            l.vb = loader.vector(p + "self_attn.v_proj.bias", W);
            l.ob = loader.vector(p + "self_attn.out_proj.bias", W);
            l.ln2w = loader.vector(p + "final_layer_norm.weight", W);
            l.ln2b = loader.vector(p + "final_layer_norm.bias", W);
            l.fc1b = loader.vector(p + "fc1.bias", F);
            l.fc2b = loader.vector(p + "fc2.bias", W);
            l.qW = loader.matrix(p + "self_attn.q_proj.weight", W, W);
            l.kW = loader.matrix(p + "self_attn.k_proj.weight", W, W);
            l.vW = loader.matrix(p + "self_attn.v_proj.weight", W, W);
            l.oW = loader.matrix(p + "self_attn.out_proj.weight", W, W);
            l.fc1W = loader.matrix(p + "fc1.weight", F, W);
            l.fc2W = loader.matrix(p + "fc2.weight", W, F);
            w.encoder.push_back(std::move(l));
        }
        w.projNorm = loader.vector("norm.weight", S * W);
        w.proj = loader.matrix("proj.weight", D, S * W);
        w.embed = loader.matrix("llm.model.embed_tokens.weight", c.vocab, D);
        w.lmHead = loader.head("llm.lm_head.weight", c.vocab, D).value_or(w.embed);
        w.decoderNorm = loader.vector("llm.model.norm.weight", D);
        for (int64_t n = 0; n < c.layers; ++n) {
            const std::string p = "llm.model.layers." + std::to_string(n) + ".";
            DecoderLayer l;
            l.inNorm = loader.vector(p + "input_layernorm.weight", D);
            l.postNorm = loader.vector(p + "post_attention_layernorm.weight", D);
            l.qNorm = loader.vector(p + "self_attn.q_norm.weight", d);
            l.kNorm = loader.vector(p + "self_attn.k_norm.weight", d);
            l.q = loader.matrix(p + "self_attn.q_proj.weight", Hq * d, D);
            l.k = loader.matrix(p + "self_attn.k_proj.weight", Hkv * d, D);
            l.v = loader.matrix(p + "self_attn.v_proj.weight", Hkv * d, D);
            l.o = loader.matrix(p + "self_attn.o_proj.weight", D, Hq * d);
            l.gate = loader.matrix(p + "mlp.gate_proj.weight", I, D);
            l.up = loader.matrix(p + "mlp.up_proj.weight", I, D);
            l.down = loader.matrix(p + "mlp.down_proj.weight", D, I);
            w.decoder.push_back(std::move(l));
        }
        return w;
    }
};
