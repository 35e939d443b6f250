// Placeholder until the expression library lands.
