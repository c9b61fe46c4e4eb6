#version 330 core
// Four vertices of (x, y, u, v), already in normalised device coordinates.
layout(location = 0) in vec4 vertexData;
out vec2 textureCoordinate;

void main()
{
    gl_Position = vec4(vertexData.xy, 0.0, 1.0);
    textureCoordinate = vertexData.zw;
}
