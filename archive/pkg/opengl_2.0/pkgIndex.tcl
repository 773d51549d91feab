package ifneeded OpenGL 2.0 [list load [file join $dir libopengl2.0.so] OpenGL]
