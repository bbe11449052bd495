#include <gtest/gtest.h>

#include "backend/Config.h"
#include "pairing/DeviceAuth.h"
#include "sim/SimPlatform.h"

using sim::SimPlatform;
using sim::SimReply;

namespace {

constexpr const char* kPrimary = "https://primary.wellspire.test";
constexpr const char* kFallback = "https://fallback.wellspire.test";
constexpr const char* kLocal = "http://127.0.0.1:5055";
const std::string kOverride = "/home/user/.config/Wellspire/backend.txt";

// Which bases answer /api/me, and with what status.
struct Services {
    std::map<std::string, long> status;  // base -> status; missing: never answers
    double delay = 0.05;
};

class ResolveBackendTest : public ::testing::Test {
protected:
    void SetUp() override {
        Config::resetForTesting(kPrimary, kFallback);
        sim.http().setResponder([this](const platform::HttpRequest& r) -> std::optional<SimReply> {
            for (const auto& [base, status] : services.status)
                if (r.url == base + "/api/me") return sim::jsonReply(nlohmann::json::object(), status, services.delay);
            return std::nullopt;
        });
    }
    void pair(const std::string& token = "tok") {
        sim.secrets().items[{DeviceAuth::kTokenService, DeviceAuth::kTokenAccount}] = token;
    }
    std::size_t probes(const std::string& base) { return sim.http().count(base + "/api/me"); }

    SimPlatform sim;
    Services services;
};

TEST_F(ResolveBackendTest, PairedAgentUsesHostedAndNeverProbesTheLocalServer) {
    services.status = {{kPrimary, 200}, {kLocal, 200}};
    pair();
    resolveBackend();
    EXPECT_EQ(Config::backend(), kPrimary);
    EXPECT_EQ(Config::hostedBackend(), kPrimary);
    EXPECT_EQ(probes(kLocal), 0u);
    EXPECT_EQ(sim.logLines(), std::vector<std::string>{std::string("backend resolved: ") + kPrimary +
                                                       " (paired → hosted, ignoring any local server)"});
}

TEST_F(ResolveBackendTest, UnpairedAgentPrefersALocalServerThatAnswers) {
    services.status = {{kPrimary, 200}, {kLocal, 200}};
    resolveBackend();
    EXPECT_EQ(Config::backend(), kLocal);
    EXPECT_EQ(sim.logLines(), std::vector<std::string>{std::string("backend resolved: ") + kLocal +
                                                       " (unpaired; local up: true, hosted: " + kPrimary + ")"});
    // Probes carry no token and no other header.
    for (const auto& r : sim.http().requests()) {
        EXPECT_EQ(r.request.method, "GET");
        EXPECT_TRUE(r.request.headers.empty());
        EXPECT_TRUE(r.request.body.empty());
    }
}

TEST_F(ResolveBackendTest, FallbackIsChosenWhenThePrimaryIsDown) {
    services.status = {{kFallback, 200}};
    resolveBackend();
    EXPECT_EQ(Config::hostedBackend(), kFallback);
    EXPECT_EQ(Config::backend(), kFallback);
    EXPECT_EQ(sim.logLines().back(), std::string("backend resolved: ") + kFallback +
                                         " (unpaired; local up: false, hosted: " + kFallback + ")");
    // A later resolution that reaches nothing keeps the fallback chosen before.
    services.status.clear();
    resolveBackend();
    EXPECT_EQ(Config::hostedBackend(), kFallback);
}

TEST_F(ResolveBackendTest, NothingAnsweringIsBoundedAndFallsBackToPrimary) {
    resolveBackend();
    EXPECT_EQ(Config::backend(), kPrimary);
    // Each request times out on its own (4.0 + 4.0 + 1.5 s), within the 4.5 + 4.5 + 2.0 s waits.
    EXPECT_NEAR(sim.elapsed(), 9.5, 1e-6);
    EXPECT_EQ(sim.logLines().size(), 1u);
    // The probes use their own timeouts.
    ASSERT_EQ(sim.http().requests().size(), 3u);
    EXPECT_DOUBLE_EQ(sim.http().requests()[0].request.timeoutSeconds, 4.0);
    EXPECT_DOUBLE_EQ(sim.http().requests()[2].request.timeoutSeconds, 1.5);
}

TEST_F(ResolveBackendTest, OnlyStatus200CountsAsUp) {
    for (long status : {401L, 204L, 500L, 301L}) {
        services.status = {{kPrimary, 200}, {kLocal, status}};
        resolveBackend();
        EXPECT_EQ(Config::backend(), kPrimary) << status;
    }
}

TEST_F(ResolveBackendTest, EachWaitIsBoundedEvenWhenTheClientNeverCompletes) {
    // A client that never calls back holds each probe for its timeout + 0.5 s, and no longer.
    sim.http().honourTimeouts = false;
    EXPECT_FALSE(probe(kPrimary, 4.0));
    EXPECT_NEAR(sim.elapsed(), 4.5, 1e-6);
    // The worst case of a whole resolution: 4.5 + 4.5 + 2.0 s.
    resolveBackend();
    EXPECT_NEAR(sim.elapsed() - 4.5, 11.0, 1e-6);
    EXPECT_EQ(Config::backend(), kPrimary);
}

TEST_F(ResolveBackendTest, AReplyAfterTheWaitChangesNothing) {
    sim.http().honourTimeouts = false;
    // The primary's 200 comes 0.2 s after its wait ended; the fallback answers at once.
    services.status = {{kPrimary, 200}, {kFallback, 200}};
    sim.http().setResponder([](const platform::HttpRequest& r) -> std::optional<SimReply> {
        if (r.url == std::string(kPrimary) + "/api/me") return sim::jsonReply(nlohmann::json::object(), 200, 4.7);
        if (r.url == std::string(kFallback) + "/api/me") return sim::jsonReply(nlohmann::json::object(), 200, 0.05);
        return std::nullopt;
    });
    resolveBackend();
    EXPECT_EQ(Config::hostedBackend(), kFallback);
    sim.advance(5);
    ASSERT_TRUE(sim.http().requests()[0].completed) << "the late reply was delivered";
    EXPECT_EQ(Config::hostedBackend(), kFallback);
    EXPECT_EQ(Config::backend(), kFallback);
    EXPECT_EQ(sim.logLines().size(), 1u);
    // Within the wait, even past the request's own timeout, a 200 counts.
    sim.http().setResponder([](const platform::HttpRequest&) -> std::optional<SimReply> {
        return sim::jsonReply(nlohmann::json::object(), 200, 4.4);
    });
    EXPECT_TRUE(probe(kPrimary, 4.0));
}

TEST_F(ResolveBackendTest, ASlowKeyringKeepsResolutionWithinItsBound) {
    sim.http().honourTimeouts = false;
    pair();
    // A keyring that answers after 30 s counts as no token; the whole stays within 11 s.
    sim.secrets().readSeconds = 30;
    resolveBackend();
    EXPECT_LE(sim.elapsed(), 11.0 + 1e-6);
    EXPECT_EQ(sim.logLines().back(), std::string("backend resolved: ") + kPrimary +
                                         " (unpaired; local up: false, hosted: " + kPrimary + ")");
    // One that answers within what is left is waited for.
    services.status = {{kPrimary, 200}};
    sim.secrets().readSeconds = 3;
    const double before = sim.elapsed();
    resolveBackend();
    EXPECT_NEAR(sim.elapsed() - before, 3.05, 1e-6);
    EXPECT_EQ(Config::backend(), kPrimary);
    EXPECT_EQ(sim.logLines().back(),
              std::string("backend resolved: ") + kPrimary + " (paired → hosted, ignoring any local server)");
}

TEST_F(ResolveBackendTest, ALocalServerOfAnotherUserDoesNotCount) {
    services.status = {{kPrimary, 200}, {kLocal, 200}};
    sim.listeners().othersPorts = {5055};
    resolveBackend();
    EXPECT_EQ(Config::backend(), kPrimary);
    EXPECT_EQ(sim.logLines(), std::vector<std::string>{std::string("backend resolved: ") + kPrimary +
                                                       " (unpaired; local up: false, hosted: " + kPrimary + ")"});
}

TEST_F(ResolveBackendTest, AcceptedOverrideFileWinsAfterTheHostedProbes) {
    services.status = {{kPrimary, 200}, {kLocal, 200}};
    pair();
    sim.files().files[kOverride] = "  http://localhost:9000/base\n";
    resolveBackend();
    EXPECT_EQ(Config::backend(), "http://localhost:9000/base");
    EXPECT_EQ(sim.logLines(), std::vector<std::string>{"backend from config file: http://localhost:9000/base"});
    EXPECT_EQ(probes(kPrimary), 1u);
    EXPECT_EQ(probes(kLocal), 0u);
    EXPECT_EQ(sim.secrets().readCount, 0) << "the pairing state is not consulted";
}

TEST_F(ResolveBackendTest, RefusedOrUnreadableOverrideFilesAreIgnoredSilently) {
    services.status = {{kPrimary, 200}};
    for (const std::string& body : std::vector<std::string>{"http://192.168.1.10:5055", "https://localhost", "http://primary.wellspire.test",
                                   "not a url", std::string("http://localhost\xff", 17)}) {
        sim.files().files[kOverride] = body;
        resolveBackend();
        EXPECT_EQ(Config::backend(), kPrimary) << body;
        EXPECT_EQ(sim.logLines().back().rfind("backend resolved: ", 0), 0u) << body;
    }
}

TEST(OverrideValidation, LoopbackOverHttpAndHostedHostsOverHttpsOnly) {
    SimPlatform sim;
    Config::resetForTesting(kPrimary, kFallback);
    EXPECT_TRUE(isAllowedBackendOverride("http://127.0.0.1:5055"));
    EXPECT_TRUE(isAllowedBackendOverride("http://localhost:1/x?y#z"));
    EXPECT_TRUE(isAllowedBackendOverride("https://primary.wellspire.test"));
    EXPECT_TRUE(isAllowedBackendOverride("https://fallback.wellspire.test:8443/"));
    EXPECT_FALSE(isAllowedBackendOverride("https://127.0.0.1"));
    EXPECT_FALSE(isAllowedBackendOverride("http://fallback.wellspire.test"));
    EXPECT_FALSE(isAllowedBackendOverride("HTTP://localhost"));
    EXPECT_FALSE(isAllowedBackendOverride("http://LOCALHOST"));
    EXPECT_FALSE(isAllowedBackendOverride("https://evil.test"));
    EXPECT_FALSE(isAllowedBackendOverride("https://primary.wellspire.test.evil.test"));
    EXPECT_FALSE(isAllowedBackendOverride("localhost:5055"));
    // No user part, not even an empty one.
    EXPECT_FALSE(isAllowedBackendOverride("http://@localhost:16/"));
    EXPECT_FALSE(isAllowedBackendOverride("http://user:secret@127.0.0.1:5055"));
    EXPECT_FALSE(isAllowedBackendOverride("https://a@primary.wellspire.test"));
    EXPECT_FALSE(isAllowedBackendOverride(""));
}

}  // namespace
