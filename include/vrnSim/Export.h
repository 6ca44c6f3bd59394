#pragma once

/// Marks a class or function as part of the public interface of libvrnSim. The library builds with
/// hidden visibility, so only what carries this mark is exported from the shared object.
#define VRNSIM_EXPORT __attribute__((visibility("default")))
