#pragma once

namespace vtl {

enum class ClusterType { performance, efficiency };

}  // namespace vtl
