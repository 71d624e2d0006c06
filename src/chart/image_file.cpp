/*
 * Builds the image path by path arithmetic alone, without looking at the disk.
 */
#include "chart/image_file.h"

#include <filesystem>

namespace kd::chart {

std::string chart_image_path(const std::string& data_file) {
  const std::filesystem::path path(data_file);
  return (path.parent_path() / (path.stem().string() + "_chart.png")).string();
}

}  // namespace kd::chart
