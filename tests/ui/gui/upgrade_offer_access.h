#pragma once
// Lowers the file size above which the window offers a format-1 vault the upgrade to format 2,
// so that a test can be offered it for a vault of a few kilobytes.

#include <cstdint>

#include "ui/gui/upgrade_offer.h"

namespace dolbrix {

struct UpgradeOfferTestAccess {
    // Until it goes, vault files larger than `bytes` are offered the upgrade.
    class Threshold {
      public:
        explicit Threshold(std::uint64_t bytes) : before_(UpgradeOffer::min_file_bytes_) {
            UpgradeOffer::min_file_bytes_ = bytes;
        }
        ~Threshold() { UpgradeOffer::min_file_bytes_ = before_; }
        Threshold(const Threshold&) = delete;
        Threshold& operator=(const Threshold&) = delete;

      private:
        std::uint64_t before_;
    };
};

}  // namespace dolbrix
