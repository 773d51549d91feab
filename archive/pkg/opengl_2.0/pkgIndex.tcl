# The compiled glue first (it gives togl), then the class.
package ifneeded OpenGL 2.0 [list apply {{dir} {
    load [file join $dir libopengl2.0.so] OpenGL
    uplevel #0 [list source [file join $dir opengl]]
}} $dir]
