#version 330 core
in vec2 textureCoordinate;
uniform sampler2D tileTexture;
out vec4 fragmentColor;

void main()
{
    fragmentColor = texture(tileTexture, textureCoordinate);
}
