#pragma once
// The shapes of the two datasets of the guild's data that are written into the
// game: "mains" (each member's main character and their others) and "schedule"
// (the raids of the coming weeks). The data comes from the service, so it is
// tested as it comes: every string is untrimmed, and the datasets are checked
// with value lists enforced, at "/datasets/<name>".

#include <string_view>

#include "sync/shape/shape.h"

namespace tessary::sync::shape {

inline constexpr std::string_view kMainsDataset = "mains";
inline constexpr std::string_view kScheduleDataset = "schedule";

// Fresh shapes of the two datasets; dataset_shape keeps one of each.
Shape build_mains_shape();
Shape build_schedule_shape();

// The shape of the dataset of exactly that name, built on its first lookup
// (thread-safe) and kept for the process; null for a dataset without a shape.
const Shape* dataset_shape(std::string_view name);

}  // namespace tessary::sync::shape
