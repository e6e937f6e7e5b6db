// Stands in for a directory whose sources have not been written yet.
