# The file system and the zip reader are linked in; nothing is looked up on disk.
load {} vfs
load {} Zipchan
