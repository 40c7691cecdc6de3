// Placeholder until this folder has tests of its own.
