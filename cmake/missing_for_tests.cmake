# Run as a test where the tests cannot be built: it fails and names what is missing.
message(FATAL_ERROR "${D88X_MISSING}")
