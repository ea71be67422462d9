#pragma once

// A station's state as monitoring judges it; the exit statuses of the
// monitoring-plugin convention.
enum class QueryStatus { Ok = 0, Warning = 1, Critical = 2, Unknown = 3 };
