// Motion data: a BVH clip of 60 joints at 120 frames a second played onto 10 figures
// by the session's `play`, beside the same values sent as the session's `send` lines
// with the same `advance`s (the anchor; goal: play costs at most 1.2 times as much).
// The figures, their world, the clip and the anchor's script are made here, in a
// folder of their own.
//   BM_PlayClip   play clip.bvh onto every figure (read, matched, turned, sent)
//   BM_SendLines  the anchor: a script of the same values as send lines
#include "host/core/Host.h"
#include "host/motion/Bvh.h"
#include "host/motion/Twist.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <tuple>
#include <vector>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>

namespace {

constexpr int jointCount = 60, figureCount = 10, fps = 120, frames = 360;  // 3 s
constexpr const char* swingOf[] = {"*", "+-", "."};
constexpr char axisOf[] = {'x', 'y', 'z'};

struct Stage {
    std::string dir;
    std::ostringstream out, err;
    HostSession session;
    std::string anchor;

    Stage() : dir(makeDir()), session({MARIONETTE_LIBDIR "/libmarionette.so", false}, out, err) {
        writeWorld();
        for (int f = 0; f < figureCount; ++f) {
            const std::string name = "f" + std::to_string(f);
            session.runLine("new " + name, dir);
            session.runLine("open " + name, dir);
            session.runLine("pick " + name + " " + dir + "/sixty.wrl", dir);
        }
        writeClipAndAnchor();
        // The anchor must be the same values: both once, every delivery compared.
        std::vector<std::tuple<std::string, int, int>> played, sent;
        {
            ValueListening listening(session, [&](const std::string& m, int i, int v) { played.emplace_back(m, i, v); });
            session.runLine("play clip.bvh", dir);
        }
        {
            ValueListening listening(session, [&](const std::string& m, int i, int v) { sent.emplace_back(m, i, v); });
            session.runScript(anchor);
        }
        if (played != sent || played.size() != std::size_t{frames} * jointCount * figureCount) {
            std::fprintf(stderr, "bench_motion: play gave %zu values, the anchor %zu, not the same\n%s", played.size(),
                         sent.size(), err.str().c_str());
            std::exit(1);
        }
    }
    ~Stage() { std::filesystem::remove_all(dir); }

    static std::string makeDir() {
        char name[] = "/tmp/bench-motion-XXXXXX";
        return mkdtemp(name);
    }
    void writeWorld() {
        std::ofstream wrl(dir + "/sixty.wrl"), xml(dir + "/sixty.xml");
        wrl << "#VRML V2.0 utf8\n"
               "PROTO Joint [ exposedField SFVec3f center 0 0 0 exposedField SFRotation rotation 0 0 1 0\n"
               "  exposedField MFNode children [] ] {\n"
               "  Transform { center IS center rotation IS rotation children IS children } }\n"
               "DEF j0 Joint { center 0 1 0 children [\n";
        for (int j = 1; j < jointCount; ++j)
            wrl << "  DEF j" << j << " Joint { center " << (j % 10) * 0.1 << " " << 1 + (j / 10) * 0.1
                << " 0 children Shape { geometry Box { size 0.05 0.05 0.05 } } }\n";
        wrl << "] }\n";
        xml << "<?xml version=\"1.0\"?>\n<humanoid>\n";
        for (int j = 0; j < jointCount; ++j)
            xml << "  <joint><name>joint " << j << "</name><defname>j" << j << "</defname><axis>" << axisOf[j % 3]
                << "</axis><swing>" << swingOf[j % 3] << "</swing></joint>\n";
        xml << "</humanoid>\n";
    }
    // A clip whose joints turn on the figure's axes, and the values play gives for it.
    void writeClipAndAnchor() {
        motion::BvhClip clip;
        clip.frames = frames;
        clip.frameTime = 1.0 / fps;
        for (int j = 0; j < jointCount; ++j) {
            motion::BvhJoint& joint = clip.joints.emplace_back();
            joint.name = "j" + std::to_string(j);
            joint.parent = j == 0 ? -1 : 0;
            joint.firstChannel = clip.channels;
            joint.channels = {static_cast<motion::Channel>(static_cast<int>(motion::Channel::Xrotation) + j % 3)};
            clip.channels += 1;
        }
        std::ostringstream script;
        for (int k = 0; k < frames; ++k) {
            if (k > 0) script << "advance " << motion::bvhNumber(clip.frameTime) << "\n";
            std::vector<std::int32_t> values;
            for (int j = 0; j < jointCount; ++j) {
                const double degrees = 40 * std::sin(k * 0.05 + j);
                clip.values.push_back(degrees);
                motion::JointRule rule;
                rule.axis[0] = rule.axis[1] = rule.axis[2] = 0;
                rule.axis[j % 3] = 1;
                rule.divisor = j % 3 == 0 ? 10435.6689453125f : j % 3 == 1 ? 20871.337890625f : 41742.67578125f;
                values.push_back(motion::valueOf(rule, degrees * std::numbers::pi / 180).value);
            }
            // In the order play sends them: figure by figure, joint by joint.
            for (int f = 0; f < figureCount; ++f)
                for (int j = 0; j < jointCount; ++j) script << "send f" << f << " " << j << " " << values[j] << "\n";
        }
        std::ofstream(dir + "/clip.bvh") << motion::writeBvh(clip);
        anchor = dir + "/anchor.session";
        std::ofstream(anchor) << script.str();
    }
};

Stage& stage() {
    static Stage shared;
    return shared;
}

void BM_PlayClip(benchmark::State& state) {
    Stage& s = stage();
    for (auto _ : state) s.session.runLine("play clip.bvh", s.dir);
    state.SetItemsProcessed(state.iterations() * frames * jointCount * figureCount);
}
BENCHMARK(BM_PlayClip)->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_SendLines(benchmark::State& state) {
    Stage& s = stage();
    for (auto _ : state) s.session.runScript(s.anchor);
    state.SetItemsProcessed(state.iterations() * frames * jointCount * figureCount);
}
BENCHMARK(BM_SendLines)->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace

BENCHMARK_MAIN();
