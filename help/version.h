/*
 * The version's three parts, which versionText() joins into "1.0a".
 */
#pragma once
inline constexpr int VER_MAJOR = 1;
inline constexpr int VER_MINOR = 0;
inline constexpr char VER_MICRO[] = "a";
