#pragma once
// A test fixture with a private sound server of the kind given as the test's
// parameter. A PipeWire server that cannot run here skips the test; a
// PulseAudio server that cannot run fails it.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/environment.h"
#include "support/private_sound_server.h"

namespace parlune::testsupport {

class SoundServerTest : public ::testing::TestWithParam<SoundServerKind> {
 protected:
  void SetUp() override {
    server_ = std::make_unique<PrivateSoundServer>(GetParam());
    std::string why = server_->start();
    if (!why.empty()) {
      if (GetParam() == SoundServerKind::pipeWire) PARLUNE_ENVIRONMENT_MISSING("PipeWire cannot run here: " << why);
      FAIL() << "private PulseAudio server: " << why;
    }
  }
  void TearDown() override { server_.reset(); }

  std::unique_ptr<PrivateSoundServer> server_;
};

inline std::string soundServerTestName(const ::testing::TestParamInfo<SoundServerKind>& info) {
  return soundServerName(info.param);
}

}  // namespace parlune::testsupport
