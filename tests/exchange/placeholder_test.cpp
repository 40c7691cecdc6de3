// Placeholder until this library has tests of its own.
