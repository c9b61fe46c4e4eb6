#version 330 core
in vec2 textureCoordinate;
uniform sampler2D imageTexture;
out vec4 fragmentColor;

void main()
{
    fragmentColor = texture(imageTexture, textureCoordinate);
}
