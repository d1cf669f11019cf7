// Placeholder for a package without sources on this platform.
