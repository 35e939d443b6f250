// Placeholder until the script engines land.
