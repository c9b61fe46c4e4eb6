#version 330 core
// The unit quad, placed by the tile's matrix; texture coordinates run from the tile's top-left.
layout(location = 0) in vec2 position;
layout(location = 1) in vec2 quadCoordinate;
uniform mat4 tileMatrix;
// The part of the tile texture drawn: origin and extent (the whole tile: 0,0 and 1,1).
uniform vec2 textureOrigin;
uniform vec2 textureExtent;
out vec2 textureCoordinate;

void main()
{
    gl_Position = tileMatrix * vec4(position, 0.0, 1.0);
    textureCoordinate = textureOrigin + quadCoordinate * textureExtent;
}
