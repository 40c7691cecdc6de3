// Placeholder until the platform layers have tests of their own.
